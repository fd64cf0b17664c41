'use strict';
// The package's TypeScript declarations, checked with tsc --noEmit --strict
// on a user's file (typed_user.ts), the package resolved by its name as an
// installed one is.

const assert = require('node:assert/strict');
const {spawnSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {test} = require('node:test');

const {packageDir, sourceDir, temporaryFolder} = require('./support.js');

test('a strict TypeScript user file type-checks against the declarations', () => {
  const folder = temporaryFolder('node-package-types-');
  fs.mkdirSync(path.join(folder, 'node_modules'));
  fs.symlinkSync(packageDir, path.join(folder, 'node_modules', 'insertion-heuristics'));
  fs.copyFileSync(path.join(__dirname, 'typed_user.ts'), path.join(folder, 'typed_user.ts'));
  fs.writeFileSync(path.join(folder, 'tsconfig.json'), JSON.stringify({
    compilerOptions: {
      strict: true,
      noEmit: true,
      target: 'es2022',
      module: 'node16',
      moduleResolution: 'node16',
      esModuleInterop: true,
      typeRoots: [path.join(sourceDir, 'node_modules', '@types')],
      types: ['node'],
    },
    files: ['typed_user.ts'],
  }));
  const tsc = path.join(sourceDir, 'node_modules', 'typescript', 'bin', 'tsc');
  const result = spawnSync(process.execPath, [tsc, '--noEmit', '--strict', '-p', folder], {encoding: 'utf8'});
  assert.equal(result.status, 0, `tsc found faults:\n${result.stdout}${result.stderr}`);
});
