'use strict';
// The calls' arguments and answers: the document's forms, the error classes
// with the command line's texts, deadlines and aborts, and where the log
// lines go.

const assert = require('node:assert/strict');
const {spawnSync} = require('node:child_process');
const {getEventListeners} = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const {test} = require('node:test');

const {ih, packageDir, temporaryFolder, toolOutput, workedExample, workedSolution} = require('./support.js');

const worked = fs.readFileSync(workedExample);
const DeadlineText = 'planning stopped: its deadline passed';
const FinishedLine = /^insertion finished in \d[0-9.e+-]*$/;

// Hours of planning: 2000 deliveries, and 200,000 windows on one node to
// walk at every trial.
function hoursOfPlanning() {
  const windows = Array.from({length: 200000}, (_, w) => ({node: 1, from_time: w % 50, to_time: w % 70, weight: 1}));
  return JSON.stringify({
    car_duration_matrix: [[0, 1], [1, 0]],
    num_plans_to_create: 1,
    starts: [0],
    deliveries_not_started: Array.from({length: 2000}, () => [0, 1]),
    node_time_windows: windows,
  });
}

test('a document may be a string, a Buffer, any Uint8Array or a plain object', async () => {
  const text = worked.toString('utf8');
  const padded = Buffer.concat([Buffer.from('xxxx'), worked, Buffer.from('yyyy')]);
  const nullPrototype = Object.assign(Object.create(null), JSON.parse(text));
  const forms = [
    ['string', text],
    ['Buffer', worked],
    ['Uint8Array view inside a larger buffer', new Uint8Array(padded.buffer, padded.byteOffset + 4, worked.length)],
    ['plain object', JSON.parse(text)],
    ['object without a prototype', nullPrototype],
    // Read up to the first NUL, as the C function reads its text.
    ['bytes with a NUL and more after the document', Buffer.concat([worked, Buffer.from('\0not JSON')])],
  ];
  for (const [name, document] of forms) {
    assert.equal((await ih.plan(document)).text, workedSolution, name);
    assert.equal(ih.planSync(document).text, workedSolution, name);
  }
  assert.deepEqual(ih.planSync(worked).plans, [[0], [1, 3, 2, 4]]);
  // An empty plan is null in the text and [] in the record.
  const empty = {car_duration_matrix: [[0]], num_plans_to_create: 2, starts: [0]};
  const planned = await ih.plan(empty);
  assert.equal(planned.text, '{"plans":[[0],null],"etas":[],"etds":[]}');
  assert.deepEqual(planned.plans, [[0], []]);
});

test('arguments of the wrong kind are refused before any call', async () => {
  const refused = [
    ['a number', () => ih.plan(42), TypeError],
    ['null', () => ih.plan(null), TypeError],
    ['an array', () => ih.plan([worked.toString()]), TypeError],
    ['an instance of a class', () => ih.plan(new Map()), TypeError],
    ['an Int16Array', () => ih.plan(new Int16Array(4)), TypeError],
    ['options that are not an object', () => ih.plan(worked, 'fast'), TypeError],
    ['a negative timeout', () => ih.plan(worked, {timeout: -1}), RangeError],
    ['a timeout that is not a number', () => ih.plan(worked, {timeout: '10'}), RangeError],
    ['a NaN timeout', () => ih.plan(worked, {timeout: NaN}), RangeError],
    ['an unknown log setting', () => ih.plan(worked, {log: 'loud'}), TypeError],
    ['a signal that is not an AbortSignal', () => ih.plan(worked, {signal: {aborted: false}}), TypeError],
    ['a solution of the wrong kind', () => ih.explain(worked, {solution: 7}), TypeError],
    ['a check solution of the wrong kind', () => ih.check(worked, {solution: 7}), TypeError],
    ['a negative cap on alternatives', () => ih.decisions(worked, {alternatives: -1}), RangeError],
    ['a cap on alternatives that is no whole number', () => ih.decisions(worked, {alternatives: 1.5}), RangeError],
  ];
  for (const [name, call, ErrorClass] of refused) {
    await assert.rejects(call(), ErrorClass, name);
  }
  assert.throws(() => ih.planSync(42), TypeError);
  assert.throws(() => ih.planSync(worked, {signal: new AbortController().signal}), TypeError);
});

test('error texts are errors of their own class, with the command line text', async (t) => {
  const folder = temporaryFolder('node-package-errors-');
  const cases = [
    ['a document that ends early', '{"num_plans_to_create":', ih.DocumentError],
    ['the empty text', '', ih.DocumentError],
    ['a type mismatch', '{"num_plans_to_create":"two"}', ih.DocumentError],
    ['a delivery under way on an empty plan',
      '{"car_duration_matrix":[[0,1],[1,0]],"num_plans_to_create":1,"deliveries_in_progress":[[0,1]]}',
      ih.PlanningError],
    ['a delivery with no position to try',
      '{"car_duration_matrix":[[0,1],[1,0]],"num_plans_to_create":1,"deliveries_not_started":[[0,1]]}',
      ih.PlanningError],
  ];
  for (const [name, document, ErrorClass] of cases) {
    await t.test(name, async () => {
      const file = path.join(folder, 'document.json');
      fs.writeFileSync(file, document);
      const expected = toolOutput([file], 1).stderr.split('\n').filter((line) => !line.startsWith('insertion '))[0];
      const error = await ih.plan(document).then(() => assert.fail('planned'), (caught) => caught);
      assert.ok(error instanceof ErrorClass && error instanceof ih.PlanningError && error instanceof Error);
      assert.equal(error.constructor, ErrorClass);
      assert.equal(error.name, ErrorClass.name);
      assert.equal(error.text, expected);
      assert.equal(error.message, expected);
      assert.throws(() => ih.planSync(document), (thrown) => thrown.constructor === ErrorClass && thrown.text === expected);
      // The same bytes as a view of a longer buffer, whose further bytes would complete or spoil the document.
      const view = Buffer.from(`${document}1}`).subarray(0, Buffer.byteLength(document));
      const same = (thrown) => thrown.constructor === ErrorClass && thrown.text === expected;
      await assert.rejects(ih.plan(view), same);
      assert.throws(() => ih.planSync(view), same);
      await assert.rejects(ih.explain(view), same);
      // explain and timelineSvg plan first and fail alike.
      await assert.rejects(ih.explain(document), (thrown) => thrown.constructor === ErrorClass && thrown.text === expected);
      await assert.rejects(ih.timelineSvg(document), (thrown) => thrown.constructor === ErrorClass);
      // The decisions tell where a run that cannot place a delivery stopped; a document that does not decode fails.
      if (ErrorClass === ih.DocumentError) {
        await assert.rejects(ih.decisions(document), (thrown) => thrown.constructor === ErrorClass && thrown.text === expected);
      } else {
        assert.equal((await ih.decisions(document)).error, expected);
      }
    });
  }
  await t.test('a solution that does not decode, or does not fit', async () => {
    await assert.rejects(ih.explain(worked, {solution: '{"plans":'}),
      (error) => error.constructor === ih.DocumentError && error.text.startsWith('solution document: '));
    await assert.rejects(ih.timelineSvg(worked, {solution: '{"plans":[[0]]}'}),
      (error) => error.constructor === ih.PlanningError && error.text === 'solution document holds 1 plan for 2 couriers');
  });
  await t.test('a check reports what it finds instead of failing', async () => {
    const file = path.join(folder, 'broken.json');
    fs.writeFileSync(file, '{"num_plans_to_create":');
    const report = await ih.check('{"num_plans_to_create":');
    assert.equal(report.text, toolOutput(['check', '--json', file], 1).stdout);
    assert.equal(report.errors, 1);
    assert.equal(report.findings[0].code, 'syntax');
    const solution = path.join(folder, 'solution.json');
    fs.writeFileSync(solution, '{"plans":[[0]]}');
    const solutionReport = await ih.check(worked, {solution: '{"plans":[[0]]}'});
    assert.equal(solutionReport.text, toolOutput(['check', '--json', '--solution', solution, workedExample], 1).stdout);
  });
  await t.test('a check leaves out what its options ask, as the command line does', async () => {
    const file = path.join(folder, 'findings.json');
    fs.writeFileSync(file, '{"num_plans_to_create":1,"bogus":1,"starts":[0],"car_duration_matrix":[[0]],' +
      '"deliveries_not_started":[[0,5]]}');
    const cases = [
      [{}, []],
      [{ignore: ['unknown-key']}, ['--ignore', 'unknown-key']],
      [{ignore: ['unknown-key', 'node-outside-row']}, ['--ignore', 'unknown-key,node-outside-row']],
      [{errorsOnly: true}, ['--errors-only']],
    ];
    for (const [options, flags] of cases) {
      const report = await ih.check(fs.readFileSync(file), options);
      const status = report.errors > 0 ? 1 : 0;
      assert.equal(report.text, toolOutput(['check', '--json', ...flags, file], status).stdout, flags.join(' '));
    }
    const all = await ih.check(fs.readFileSync(file));
    assert.deepEqual(all.findings.map((finding) => finding.severity), ['warning', 'error']);
    await assert.rejects(ih.check(worked, {ignore: ['no-such-code']}), RangeError);
    await assert.rejects(ih.check(worked, {ignore: 'unknown-key'}), TypeError);
    await assert.rejects(ih.check(worked, {errorsOnly: 'yes'}), TypeError);
  });
});

test('a timeout or an abort stops planning with a DeadlineError', async (t) => {
  const isDeadline = (error) => error.constructor === ih.DeadlineError && error.text === DeadlineText;
  await t.test('a timeout of 0 has passed before planning starts', async () => {
    await assert.rejects(ih.plan(worked, {timeout: 0}), isDeadline);
    assert.throws(() => ih.planSync(worked, {timeout: 0}), isDeadline);
    await assert.rejects(ih.explain(worked, {timeout: 0}), isDeadline);
    // A document that does not decode is answered as such, deadline or not.
    await assert.rejects(ih.plan('{', {timeout: 0}), ih.DocumentError);
  });
  await t.test('a far deadline, or a signal never aborted, changes nothing', async () => {
    const signal = new AbortController().signal;
    assert.equal((await ih.plan(worked, {timeout: 3.6e6, signal})).text, workedSolution);
    assert.equal((await ih.plan(worked, {timeout: Infinity})).text, workedSolution);
    assert.equal(ih.planSync(worked, {timeout: 3.6e6}).text, workedSolution);
  });
  await t.test('an aborted signal, its reason as the cause', async () => {
    const controller = new AbortController();
    const reason = new Error('the courier left');
    controller.abort(reason);
    const error = await ih.plan(worked, {signal: controller.signal}).catch((caught) => caught);
    assert.ok(isDeadline(error));
    assert.equal(error.cause, reason);
  });
  const long = hoursOfPlanning();
  await t.test('hours of planning stop at the timeout', async () => {
    await assert.rejects(ih.plan(long, {timeout: 100}), isDeadline);
    await assert.rejects(ih.decisions(long, {timeout: 100}), isDeadline);
    assert.throws(() => ih.planSync(long, {timeout: 100}), isDeadline);
  });
  await t.test('hours of planning stop when the signal aborts meanwhile', async () => {
    const controller = new AbortController();
    setTimeout(() => controller.abort(), 100);
    const error = await ih.explain(long, {signal: controller.signal}).catch((caught) => caught);
    assert.ok(isDeadline(error));
    assert.equal(error.cause?.name, 'AbortError');
  });
  await t.test('a call leaves no listener on its signal', async () => {
    // A signal that outlives many calls (a server's shutdown signal) must not gather listeners.
    const signal = new AbortController().signal;
    const pending = ih.plan(worked, {signal});
    assert.equal(getEventListeners(signal, 'abort').length, 1);
    assert.equal((await pending).text, workedSolution);
    await assert.rejects(ih.plan('{', {signal}), ih.DocumentError);
    assert.throws(() => ih.planSync(worked, {signal}), TypeError);
    await assert.rejects(ih.plan(42, {signal}), TypeError);
    assert.equal(getEventListeners(signal, 'abort').length, 0);
  });
});

test('the log lines go to a callback after the call, or nowhere by default', async () => {
  const lines = [];
  assert.equal((await ih.plan(worked, {log: (line) => lines.push(line)})).text, workedSolution);
  assert.equal(lines.length, 2);
  assert.equal(lines[0], 'insertion started');
  assert.match(lines[1], FinishedLine);
  const syncLines = [];
  ih.planSync(worked, {log: (line) => syncLines.push(line)});
  assert.equal(syncLines[0], 'insertion started');
  assert.match(syncLines[1], FinishedLine);
  // Both lines for a planning error, none for a document that does not decode.
  const failed = [];
  await assert.rejects(ih.plan('{"car_duration_matrix":[[0,1],[1,0]],"num_plans_to_create":1,' +
    '"deliveries_in_progress":[[0,1]]}', {log: (line) => failed.push(line)}), ih.PlanningError);
  assert.equal(failed.length, 2);
  const undecoded = [];
  await assert.rejects(ih.plan('{', {log: (line) => undecoded.push(line)}), ih.DocumentError);
  assert.deepEqual(undecoded, []);
  // A callback's own error is the call's.
  const thrown = new Error('the logger failed');
  await assert.rejects(ih.plan(worked, {log: () => { throw thrown; }}), (error) => error === thrown);
});

test('an explicit INSERTION_HEURISTICS_LOG keeps its meaning; the option wins', async (t) => {
  // A process that plans twice (planSync, then plan) and prints nothing itself.
  const script = `
    const ih = require(${JSON.stringify(packageDir)});
    const document = require('node:fs').readFileSync(${JSON.stringify(workedExample)});
    const log = process.argv[1] === 'default' ? undefined : process.argv[1];
    ih.planSync(document, {log});
    ih.plan(document, {log}).then(() => {});`;
  const cases = [
    // [setting, option, lines on fd 1, lines on fd 2]
    [undefined, 'default', 0, 0],
    ['stdout', 'default', 4, 0],
    ['stderr', 'default', 0, 4],
    ['off', 'default', 0, 0],
    ['STDERR', 'default', 4, 0],
    ['', 'default', 4, 0],
    ['stdout', 'off', 0, 0],
    [undefined, 'stdout', 4, 0],
    ['off', 'stderr', 0, 4],
  ];
  for (const [setting, option, onStandardOutput, onStandardError] of cases) {
    await t.test(`INSERTION_HEURISTICS_LOG=${setting ?? '(unset)'} with log ${option}`, () => {
      const env = {...process.env};
      delete env.INSERTION_HEURISTICS_LOG;
      if (setting !== undefined) env.INSERTION_HEURISTICS_LOG = setting;
      const child = spawnSync(process.execPath, ['-e', script, option], {env, encoding: 'utf8'});
      assert.equal(child.status, 0, child.stderr);
      const lines = (text) => text.split('\n').filter((line) => line !== '');
      assert.equal(lines(child.stdout).length, onStandardOutput, child.stdout);
      assert.equal(lines(child.stderr).length, onStandardError, child.stderr);
      for (const line of [...lines(child.stdout), ...lines(child.stderr)]) {
        assert.ok(line === 'insertion started' || FinishedLine.test(line), line);
      }
    });
  }
});

test('texts beyond ASCII pass both ways', async () => {
  const title = 'Zürich – 東京 ☃';
  const explanation = await ih.explain(worked, {title});
  assert.equal(explanation.title, title);
  assert.ok((await ih.timelineSvg(worked, {title})).includes(title));
});

test('the version is the project one, in the package and the addon', () => {
  const project = fs.readFileSync(path.join(__dirname, '..', '..', 'VERSION'), 'utf8').trim();
  assert.equal(ih.version, project);
  assert.equal(require(path.join(packageDir, 'package.json')).version, project);
});
