'use strict';
// Every call answers what insertion-plan answers for the same document: the
// solution, the explanation document, the timeline picture, the check's
// report and the decisions, on the examples and the converted Li & Lim files.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {test} = require('node:test');

const {ih, documents, toolOutput} = require('./support.js');

test('every call equals the command line', async (t) => {
  for (const [name, file] of documents()) {
    await t.test(name, async () => {
      const bytes = fs.readFileSync(file);
      const title = path.basename(file);
      const [solution, explanation, picture, report, decided, capped] = await Promise.all([
        ih.plan(bytes),
        ih.explain(bytes, {title}),
        ih.timelineSvg(bytes, {title}),
        ih.check(bytes),
        ih.decisions(bytes),
        ih.decisions(bytes, {alternatives: 2}),
      ]);
      assert.equal(`${solution.text}\n`, toolOutput([file]).stdout);
      assert.equal(explanation.text, toolOutput(['--explain-json', '-', file]).stdout);
      assert.equal(picture, toolOutput(['--svg', '-', file]).stdout);
      assert.equal(report.text, toolOutput(['check', '--json', file]).stdout);
      assert.equal(report.errors, 0);
      assert.equal(decided.text, toolOutput(['--decisions', '-', file]).stdout);
      assert.equal(capped.text, toolOutput(['--decisions', '-', '--alternatives', '2', file]).stdout);
      assert.ok(capped.decisions.every((decision) => decision.alternatives.length <= 2));

      // The parsed members are the documents' own.
      assert.deepEqual(solution.plans, JSON.parse(solution.text).plans.map((plan) => plan ?? []));
      assert.equal(explanation.plans.length, solution.plans.length);
      assert.deepEqual(explanation.plans.map((plan) => plan.nodes), solution.plans);
      // The host's own plans give the same explanation as planning them.
      const given = await ih.explain(bytes, {title, solution: solution.text});
      assert.equal(given.text, explanation.text);
    });
  }
});
