import { invokeNative } from "../../client/hostBridge";

/** The page's grant: the first token to ask keeps it for good. */
export interface StartupClaim {
  claim(token: object): boolean;
}

export function createStartupClaim(): StartupClaim {
  let holder: object | null = null;
  return {
    claim(token) {
      holder ??= token;
      return holder === token;
    },
  };
}

export const startupClaim = createStartupClaim();

// One answer per page: the native claim is true once per process, so asking
// twice from the same page would wrongly refuse the page its own animation.
export function createLaunchClaim(ask: () => Promise<unknown>): () => Promise<boolean> {
  let answer: Promise<boolean> | null = null;
  return () => {
    answer ??= Promise.resolve().then(ask).then(
      (granted) => granted === true,
      () => false,
    );
    return answer;
  };
}

export const claimStartupLaunch = createLaunchClaim(() => invokeNative("claim_startup_animation"));
