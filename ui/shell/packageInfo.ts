// The console's version has one source: ui/package.json. Only the named
// field is bundled.
import { version } from "../package.json";

export const PACKAGE_INFO: Readonly<{ version: string }> = Object.freeze({ version });
