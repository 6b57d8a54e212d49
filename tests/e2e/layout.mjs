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

/**
 * How the square buttons `selectors` name (each the first match; a link drawn
 * as one counts) are drawn: their size, padding and lettering as the page
 * computes them. The console draws one square button wherever it stands, so
 * these agree between its screens, dialogs and the pairing page.
 */
export function squareButtonLooks(session, selectors) {
  return session.execute(
    `return arguments[0].map((selector) => {
       const element = document.querySelector(selector);
       if (!element) return { selector, missing: true };
       const style = getComputedStyle(element);
       return {
         minHeight: style.minHeight,
         paddingLeft: style.paddingLeft,
         paddingRight: style.paddingRight,
         fontSize: style.fontSize,
         fontWeight: style.fontWeight,
         letterSpacing: style.letterSpacing,
         textTransform: style.textTransform,
       };
     });`,
    [selectors],
  );
}

/**
 * Asserts that a view that fills the page area (`.od-fill-view`) gives its
 * heading its natural height, whatever its body holds: the heading is as high
 * as its content (with its padding and rule), its title and subtitle are
 * drawn inside it and inside the view's border, and the body starts under
 * it. Only the body scrolls: scrolled to its end, the heading has not moved,
 * and neither the view nor the document scrolls. Reads the layout as it is
 * now, so it holds or fails the same on a slow machine.
 */
export async function assertFillViewHeadingWhole(session, what) {
  const layout = await session.execute(
    `const view = document.querySelector('.od-fill-view');
     const heading = view.querySelector(':scope > .od-view-heading');
     const body = view.querySelector(':scope > .od-view-body');
     const box = (rect) => ({ top: rect.top, bottom: rect.bottom, height: rect.height });
     const textBox = (element) => {
       const range = document.createRange();
       range.selectNodeContents(element);
       return box(range.getBoundingClientRect());
     };
     const px = (value) => parseFloat(value) || 0;
     const headingStyle = getComputedStyle(heading);
     const content = heading.firstElementChild.getBoundingClientRect().height;
     const natural = Math.max(
       px(headingStyle.minHeight),
       content + px(headingStyle.paddingTop) + px(headingStyle.paddingBottom) + px(headingStyle.borderTopWidth) + px(headingStyle.borderBottomWidth),
     );
     const measure = () => ({ heading: box(heading.getBoundingClientRect()), title: textBox(heading.querySelector('h1')), subtitle: textBox(heading.querySelector('p')) });
     const top = measure();
     const scrollTop = body.scrollTop;
     body.scrollTop = body.scrollHeight;
     const scrolled = measure();
     const bodyScrolled = body.scrollTop;
     body.scrollTop = scrollTop;
     return {
       natural,
       view: box(view.getBoundingClientRect()),
       viewBorderTop: px(getComputedStyle(view).borderTopWidth),
       headingBorderBottom: px(headingStyle.borderBottomWidth),
       body: { ...box(body.getBoundingClientRect()), overflowY: getComputedStyle(body).overflowY, scrollHeight: body.scrollHeight, clientHeight: body.clientHeight, scrolled: bodyScrolled },
       viewScrolls: view.scrollHeight > view.clientHeight + 1,
       top,
       scrolled,
     };`,
  );
  const detail = `${what}: ${JSON.stringify(layout)}`;
  const { natural, view, viewBorderTop, headingBorderBottom, body, top, scrolled } = layout;
  assert.ok(top.heading.height >= natural - 0.5, `the heading is squeezed below its natural height, ${detail}`);
  assert.ok(top.title.top >= view.top + viewBorderTop - 0.5, `the view's top border runs through the title, ${detail}`);
  assert.ok(top.title.top >= top.heading.top - 0.5, `the title sticks out above the heading, ${detail}`);
  assert.ok(top.subtitle.bottom <= top.heading.bottom - headingBorderBottom + 0.5, `the heading's rule runs through the subtitle, ${detail}`);
  assert.ok(body.top >= top.heading.bottom - 0.5, `the body starts inside the heading, ${detail}`);
  assert.equal(body.overflowY, "auto", detail);
  assert.equal(layout.viewScrolls, false, `the view itself scrolls, ${detail}`);
  if (body.scrollHeight > body.clientHeight) assert.ok(body.scrolled > 0, `the body does not scroll, ${detail}`);
  assert.deepEqual(scrolled, top, `the heading moves as the body scrolls, ${detail}`);
  await assertDocumentFitsWindow(session, what);
}

/**
 * The scale labels of every dashboard trend on the page beside the grid lines
 * they name: for each figure its history status, and per label the vertical
 * middle of its text as drawn and of its line (upper, middle, lower), in px.
 */
export function trendScales(session) {
  return session.execute(
    `const middle = (rect) => (rect.top + rect.bottom) / 2;
     return [...document.querySelectorAll('.od-dashboard-trend')].map((figure) => {
       const labels = [...figure.querySelectorAll('.od-dashboard-trend-scale > span')].map((span) => {
         const range = document.createRange();
         range.selectNodeContents(span);
         return { text: span.textContent, y: middle(range.getBoundingClientRect()) };
       });
       const lines = [...figure.querySelectorAll('.od-dashboard-trend-grid')].map((line) => middle(line.getBoundingClientRect()));
       return { status: figure.dataset.historyStatus, label: figure.getAttribute('aria-label'), labels, lines };
     });`,
  );
}

/**
 * Asserts that each dashboard trend's three scale labels are drawn at the
 * height of their grid lines (the middle of the text within 1.5 px of the
 * line), and that there are trends in each of the history statuses
 * `statuses` names. Returns the trends read.
 */
export async function assertTrendLabelsOnGridLines(session, what, statuses = ["RECENT"]) {
  const trends = await trendScales(session);
  for (const status of statuses) {
    assert.ok(trends.some((trend) => trend.status === status), `${what}: no ${status} trend among ${JSON.stringify(trends)}`);
  }
  for (const trend of trends) {
    assert.equal(trend.labels.length, 3, `${what}: ${JSON.stringify(trend)}`);
    assert.equal(trend.lines.length, 3, `${what}: ${JSON.stringify(trend)}`);
    trend.labels.forEach((label, i) => {
      const off = label.y - trend.lines[i];
      assert.ok(Math.abs(off) <= 1.5, `${what}: ${trend.label}: label "${label.text}" is ${off.toFixed(1)} px off its line, ${JSON.stringify(trend)}`);
    });
  }
  return trends;
}

/**
 * The vertical rules drawn along the right edge of the element `selector`
 * names: its own right border, and the right borders of its descendants
 * `cells` names that end within 3 px of its outer edge, as bands
 * {left, right} in px, bands that overlap counted once. One band is one
 * rule; two side by side read as a doubled border.
 */
export function rightEdgeRules(session, selector, cells) {
  return session.execute(
    `const [selector, cells] = arguments;
     const frame = document.querySelector(selector);
     const band = (element) => {
       const width = parseFloat(getComputedStyle(element).borderRightWidth) || 0;
       const right = element.getBoundingClientRect().right;
       return width > 0 && getComputedStyle(element).borderRightStyle !== 'none' ? { left: right - width, right } : null;
     };
     const edge = frame.getBoundingClientRect().right;
     const bands = [frame, ...frame.querySelectorAll(cells)]
       .filter((element) => element.getBoundingClientRect().right >= edge - 3)
       .map(band)
       .filter(Boolean)
       .sort((a, b) => a.left - b.left);
     const merged = [];
     for (const next of bands) {
       const last = merged.at(-1);
       if (last && next.left < last.right - 0.01) last.right = Math.max(last.right, next.right);
       else merged.push({ ...next });
     }
     return merged;`,
    [selector, cells],
  );
}

/** Asserts that the element `selector` names draws one rule along its right edge, its cells `cells` names included. */
export async function assertOneRightRule(session, selector, cells, what) {
  const rules = await rightEdgeRules(session, selector, cells);
  assert.equal(rules.length, 1, `${what}: ${rules.length} rules side by side along the right edge of ${selector}: ${JSON.stringify(rules)}`);
}
