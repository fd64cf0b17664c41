'use strict';
// What the Node.js package's tests share: the paths CTest hands over, the
// command-line tool as the reference, and the documents by name: the
// examples and the Li & Lim files, converted once per test process.

const {execFileSync, spawnSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The explanation's clock texts are local times: one zone for the package and the tool alike.
process.env.TZ = 'UTC';

const sourceDir = process.env.INSERTION_HEURISTICS_SOURCE_DIR ?? path.resolve(__dirname, '..', '..');
const buildDir = process.env.INSERTION_HEURISTICS_BUILD_DIR ?? path.join(sourceDir, 'build');
const packageDir = process.env.INSERTION_HEURISTICS_NODE_PACKAGE ?? path.join(buildDir, 'node-package');
const tool = process.env.INSERTION_PLAN ?? path.join(buildDir, 'insertion-plan');
const liLimDir = path.join(sourceDir, 'data', 'li-lim');

const ih = require(packageDir);

const examples = fs.readdirSync(path.join(sourceDir, 'examples'))
  .filter((name) => name.endsWith('.json'))
  .sort()
  .map((name) => path.join(sourceDir, 'examples', name));

// Every Li & Lim file as it is, and two with couriers already on their way.
const conversions = fs.readdirSync(liLimDir)
  .filter((name) => name.endsWith('.txt'))
  .sort()
  .map((name) => [name.slice(0, -4), []]);
conversions.push(['lc101.inprogress', ['--in-progress']], ['lr1_4_1.inprogress', ['--in-progress']]);

let convertedFolder;
// The path of a converted document by name ("lc1_10_1", "lc101.inprogress").
function converted(name) {
  const conversion = conversions.find(([known]) => known === name);
  if (conversion === undefined) throw new Error(`no conversion named ${name}`);
  if (convertedFolder === undefined) {
    convertedFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'node-package-documents-'));
    process.on('exit', () => fs.rmSync(convertedFolder, {recursive: true, force: true}));
  }
  const out = path.join(convertedFolder, `${name}.json`);
  if (!fs.existsSync(out)) {
    const raw = path.join(liLimDir, `${name.split('.')[0]}.txt`);
    execFileSync(tool, ['convert', 'li-lim', ...conversion[1], '-o', out, raw], {stdio: 'pipe'});
  }
  return out;
}

// Every document the equality tests run on: [name, path].
function documents() {
  return [
    ...examples.map((file) => [path.basename(file), file]),
    ...conversions.map(([name]) => [name, converted(name)]),
  ];
}

// The tool's standard output for these arguments; its status must be `status`.
function toolOutput(args, status = 0) {
  const result = spawnSync(tool, args, {encoding: 'utf8', maxBuffer: 1 << 30});
  if (result.status !== status) {
    throw new Error(`insertion-plan ${args.join(' ')} exited ${result.status}: ${result.stderr}`);
  }
  return {stdout: result.stdout, stderr: result.stderr};
}

function temporaryFolder(prefix) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => fs.rmSync(folder, {recursive: true, force: true}));
  return folder;
}

const workedExample = path.join(sourceDir, 'examples', 'worked_example.json');
const workedSolution = '{"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]}';

module.exports = {
  ih, sourceDir, buildDir, packageDir, tool, examples, converted, documents, toolOutput, temporaryFolder,
  workedExample, workedSolution,
};
