// The timeline comes from the server as SVG text; only drawing elements and
// attributes are kept, so that nothing in it can run or load anything.
const ELEMENTS = new Set(['svg', 'g', 'rect', 'line', 'path', 'polyline', 'polygon', 'circle', 'ellipse', 'text',
  'tspan', 'title', 'defs', 'clipPath']);
const ATTRIBUTES = new Set(['x', 'y', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'r', 'rx', 'ry', 'width', 'height', 'd',
  'points', 'fill', 'stroke', 'stroke-width', 'stroke-dasharray', 'opacity', 'fill-opacity', 'transform', 'viewBox',
  'font-family', 'font-size', 'font-weight', 'text-anchor', 'dominant-baseline', 'class', 'id', 'clip-path',
  'version', 'xmlns']);

// Elements copied between two yields to the page's other work: a plan of
// hundreds of couriers draws tens of thousands.
const SLICE = 2000;

async function clean(source, target, budget) {
  for (const child of source.childNodes) {
    if (--budget.left <= 0) {
      await new Promise((resolve) => { setTimeout(resolve, 0); });
      budget.left = SLICE;
    }
    if (child.nodeType === Node.TEXT_NODE) {
      target.append(child.textContent);
    } else if (child.nodeType === Node.ELEMENT_NODE && ELEMENTS.has(child.localName)) {
      const copy = document.createElementNS('http://www.w3.org/2000/svg', child.localName);
      for (const attribute of child.attributes) {
        const value = attribute.value;
        // References only within the picture: url(#id).
        if (!ATTRIBUTES.has(attribute.name) || (/url\(/i.test(value) && !/^url\(#[\w-]+\)$/.test(value))) continue;
        copy.setAttribute(attribute.name, value);
      }
      await clean(child, copy, budget);
      target.append(copy);
    }
  }
}

// A fresh <svg> element holding what is safe of the text, or null.
export async function sanitizedSvg(text) {
  // Its own <style> goes before parsing: the page's policy would refuse it
  // (desk.css has the same rule).
  const parsed = new DOMParser().parseFromString(text.replace(/<style[\s\S]*?<\/style>/g, ''), 'image/svg+xml');
  const root = parsed.documentElement;
  if (root.localName !== 'svg' || parsed.querySelector('parsererror')) return null;
  const holder = document.createElementNS('http://www.w3.org/2000/svg', 'g');
  await clean({ childNodes: [root] }, holder, { left: SLICE });
  return holder.firstElementChild;
}
