// Where the page draws things, read from the real web view: the checks of
// layout and computed style that the suites share. Each reads the page as it
// is laid out now; the caller waits for the state it means to check.
import assert from "node:assert/strict";

/**
 * The boxes of the elements `selectors` name (each the first match), as
 * {left, top, right, bottom, width, height}; null for a selector that finds
 * nothing. With `text` true, the box is that of the element's text as drawn,
 * which may run outside the element's own box.
 */
export function boxes(session, selectors, { text = false } = {}) {
  return session.execute(
    `const [selectors, text] = arguments;
     return selectors.map((selector) => {
       const element = document.querySelector(selector);
       if (!element) return null;
       let rect = element.getBoundingClientRect();
       if (text) {
         const range = document.createRange();
         range.selectNodeContents(element);
         rect = range.getBoundingClientRect();
       }
       const { left, top, right, bottom, width, height } = rect;
       return { left, top, right, bottom, width, height };
     });`,
    [selectors, text],
  );
}

/** Asserts that the document does not scroll: everything fits the window's height. */
export async function assertDocumentFitsWindow(session, what) {
  const { scrollHeight, innerHeight } = await session.execute(
    "return { scrollHeight: document.scrollingElement.scrollHeight, innerHeight };",
  );
  assert.ok(scrollHeight <= innerHeight, `${what}: the page is ${scrollHeight} px high in a ${innerHeight} px window`);
}

/**
 * Asserts that the form control `selector` names is drawn by the page in the
 * theme's colours at a readable size of its own, whatever label holds it:
 * not the label's small heavy capitals, not the toolkit's own box.
 */
export async function assertReadableControl(session, selector) {
  const look = await session.execute(
    `const element = document.querySelector(arguments[0]);
     const style = getComputedStyle(element);
     return {
       tag: element.tagName,
       fontSize: parseFloat(style.fontSize),
       fontWeight: Number(style.fontWeight),
       textTransform: style.textTransform,
       appearance: style.appearance ?? style.webkitAppearance,
       background: style.backgroundColor,
       color: style.color,
       pageBackground: getComputedStyle(document.body).backgroundColor,
       pageText: getComputedStyle(document.body).color,
     };`,
    [selector],
  );
  const what = `${selector}: ${JSON.stringify(look)}`;
  assert.ok(look.fontSize >= 12, what);
  assert.ok(look.fontWeight <= 600, what);
  assert.equal(look.textTransform, "none", what);
  // The toolkit draws a select as its own grey box unless the page takes it over.
  if (look.tag === "SELECT") assert.equal(look.appearance, "none", what);
  assert.equal(look.background, look.pageBackground, what);
  assert.equal(look.color, look.pageText, what);
}
