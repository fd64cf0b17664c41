'use strict';
// The calls leave the event loop free: eight plans of the largest city
// case at once keep a 1 ms interval ticking, and memory stays flat over a
// thousand calls.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const {test} = require('node:test');

const {ih, converted, toolOutput} = require('./support.js');

// The longest gap between ticks of a 1 ms interval while eight plans of the document run at once.
async function longestGapWhilePlanning(document, expected) {
  let last = performance.now();
  let longestGap = 0;
  let ticks = 0;
  const ticker = setInterval(() => {
    const now = performance.now();
    longestGap = Math.max(longestGap, now - last);
    last = now;
    ticks += 1;
  }, 1);
  try {
    // The gap counts from here: the calls start on this tick.
    last = performance.now();
    const solutions = await Promise.all(Array.from({length: 8}, () => ih.plan(document)));
    for (const solution of solutions) assert.equal(`${solution.text}\n`, expected);
  } finally {
    clearInterval(ticker);
  }
  assert.ok(ticks > 0, 'the interval never ran while the plans ran');
  return longestGap;
}

test('eight plans of lc1_10_1 at once leave a 1 ms interval ticking', async () => {
  const file = converted('lc1_10_1');
  const document = fs.readFileSync(file);
  const expected = toolOutput([file]).stdout;
  // A call that holds the loop does so every time; a gap that another
  // process makes, taking this one's core on a busy machine, seldom comes
  // three times running.
  const gaps = [];
  for (let attempt = 0; attempt < 3; ++attempt) {
    gaps.push(await longestGapWhilePlanning(document, expected));
    if (gaps.at(-1) <= 20) return;
  }
  assert.fail(`the event loop stood still for ${gaps.map((gap) => gap.toFixed(1)).join(', ')} ms in turn`);
});

test('a thousand calls keep the resident memory flat', async () => {
  const document = fs.readFileSync(converted('lc101'));
  const solution = (await ih.plan(document)).text;
  // Every kind of call and answer, the document's copies and the answers' strings among them.
  const round = async (i) => {
    switch (i % 5) {
      case 0: return ih.plan(document);
      case 1: return ih.planSync(document.toString('utf8'));
      case 2: return ih.explain(document, {solution, log: () => {}});
      case 3: return ih.plan(document, {signal: new AbortController().signal, timeout: 0}).catch(() => {});
      default: return ih.check(document);
    }
  };
  const calls = async (count, from) => {
    for (let i = from; i < from + count; i += 4) await Promise.all([0, 1, 2, 3].map((k) => round(i + k)));
  };
  const settle = () => {
    globalThis.gc?.();
    return process.memoryUsage().rss;
  };
  await calls(200, 0);
  const before = settle();
  await calls(1000, 200);
  const after = settle();
  // The document alone is 0.2 MB: a copy kept per call would add 200 MB.
  const grown = (after - before) / 2 ** 20;
  assert.ok(grown < 25, `resident memory grew by ${grown.toFixed(1)} MiB over 1,000 calls`);
});
