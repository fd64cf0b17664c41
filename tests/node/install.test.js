'use strict';
// The package installs as a user installs it, from a fresh clone of the
// project (npm install <folder>) and from its tarball (npm pack), and is
// required from another folder; the tarball's install needs nothing of the
// clone once built.

const assert = require('node:assert/strict');
const {execFile} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {promisify} = require('node:util');
const {test} = require('node:test');

const {sourceDir, temporaryFolder, workedExample, workedSolution} = require('./support.js');

const run = promisify(execFile);
const env = {
  ...process.env,
  // Both installs build at once, side by side with the other tests.
  CMAKE_BUILD_PARALLEL_LEVEL: String(Math.max(1, Math.min(4, Math.floor(os.availableParallelism() / 2)))),
  npm_config_audit: 'false',
  npm_config_fund: 'false',
  npm_config_update_notifier: 'false',
};

function npm(args, cwd) {
  return run('npm', args, {cwd, env, maxBuffer: 1 << 26});
}

async function consumer(folder, installed) {
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'package.json'), JSON.stringify({name: path.basename(folder), private: true}));
  await npm(['install', '--prefer-offline', installed], folder);
}

// Plans the worked example in a new process started in `cwd`, the package
// required as `specifier`; prints the sync and the async answers.
async function planIn(cwd, specifier) {
  const script = `
    const ih = require(${JSON.stringify(specifier)});
    const document = require('node:fs').readFileSync(${JSON.stringify(workedExample)});
    ih.plan(document).then((solution) => console.log(ih.planSync(document).text + ' ' + solution.text));`;
  const {stdout} = await run(process.execPath, ['-e', script], {cwd, env});
  return stdout.trim();
}

test('installs from a fresh clone and from its tarball', {timeout: 900_000}, async () => {
  const folder = temporaryFolder('node-package-install-');
  const clone = path.join(folder, 'clone');
  await run('git', ['clone', '--quiet', '--no-hardlinks', sourceDir, clone]);
  const {stdout: packed} = await npm(['pack', '--silent', '--pack-destination', folder], clone);
  const tarball = path.join(folder, packed.trim().split('\n').pop());
  assert.ok(fs.existsSync(tarball), `npm pack wrote no ${tarball}`);

  const fromClone = path.join(folder, 'from-clone');
  const fromTarball = path.join(folder, 'from-tarball');
  await Promise.all([consumer(fromClone, clone), consumer(fromTarball, tarball)]);

  const elsewhere = path.join(folder, 'elsewhere');
  fs.mkdirSync(elsewhere);
  const expected = `${workedSolution} ${workedSolution}`;
  assert.equal(await planIn(fromClone, 'insertion-heuristics'), expected);
  assert.equal(await planIn(elsewhere, path.join(fromClone, 'node_modules', 'insertion-heuristics')), expected);
  // The tarball's package built in its own folder: the clone can go.
  fs.rmSync(clone, {recursive: true, force: true});
  assert.equal(await planIn(fromTarball, 'insertion-heuristics'), expected);
  assert.equal(await planIn(elsewhere, path.join(fromTarball, 'node_modules', 'insertion-heuristics')), expected);
  // What the tarball holds: the core's sources and the package, no build output nor tests.
  const installed = path.join(fromTarball, 'node_modules', 'insertion-heuristics');
  for (const needed of ['src', 'include', 'node/index.d.ts', 'node/build/Release/insertion_heuristics.node']) {
    assert.ok(fs.existsSync(path.join(installed, needed)), `the installed package lacks ${needed}`);
  }
  for (const absent of ['tests', 'tools', 'bench', 'python']) {
    assert.ok(!fs.existsSync(path.join(installed, absent)), `the tarball holds ${absent}/`);
  }
});
