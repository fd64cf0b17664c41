'use strict';
// npm's install step of the package: builds the addon with cmake-js, on the
// project's CMake build with the core alone, into node/build/Release.
// `npm install <folder>` links the folder instead of copying it and installs
// none of its dependencies, so a folder without cmake-js and node-addon-api
// gets them first, from its own package-lock.json when it has one.

const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');

function resolvable(name) {
  try {
    require.resolve(`${name}/package.json`, {paths: [root]});
    return true;
  } catch {
    return false;
  }
}

function run(command, args) {
  execFileSync(command, args, {cwd: root, stdio: 'inherit'});
}

if (!resolvable('cmake-js') || !resolvable('node-addon-api')) {
  // The npm that runs this script, so that its settings (registry, cache) hold.
  const npm = process.env.npm_execpath ? [process.execPath, process.env.npm_execpath] : ['npm'];
  const install = fs.existsSync(path.join(root, 'package-lock.json'))
    ? ['ci', '--omit=dev', '--ignore-scripts', '--no-audit', '--no-fund']
    : ['install', '--omit=dev', '--ignore-scripts', '--no-audit', '--no-fund', '--no-package-lock'];
  run(npm[0], [...npm.slice(1), ...install]);
}

const jobs = process.env.CMAKE_BUILD_PARALLEL_LEVEL || String(os.availableParallelism());
run(process.execPath, [
  require.resolve('cmake-js/bin/cmake-js', {paths: [root]}),
  'compile', '--out', 'node/build', '--target', 'insertion_heuristics_node', '--parallel', jobs,
  '--CDINSERTION_HEURISTICS_BUILD_TESTS=OFF', '--CDINSERTION_HEURISTICS_BUILD_BENCHMARKS=OFF',
  '--CDINSERTION_HEURISTICS_BUILD_PYTHON=OFF',
]);
