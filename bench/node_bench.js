#!/usr/bin/env node
'use strict';
// The Node.js package's benchmark, side by side in one run, on lc1_4_1:
//
// - one call at a time: plan() from Node (a Buffer document, awaited)
//   against the direct C++ call of the core (build/bench/node_bench), the
//   median call of each round, rounds interleaved;
// - eight at once: eight chains of awaited plan() calls against eight C++
//   threads, plans per second over each round's wall time.
//
//     node bench/node_bench.js [--build build] [--rounds 9] [--calls 40]
//
// libuv's pool gets UV_THREADPOOL_SIZE=8 (its default is 4), so that eight
// calls can run at once; the addon is the build folder's package.

const {execFileSync, spawnSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {parseArgs} = require('node:util');

const Concurrent = 8;

if (process.env.UV_THREADPOOL_SIZE === undefined) {
  // Read once, when the pool starts: run again with it set.
  const child = spawnSync(process.execPath, process.argv.slice(1), {
    stdio: 'inherit', env: {...process.env, UV_THREADPOOL_SIZE: String(Concurrent)}});
  process.exit(child.status ?? 1);
}

const project = path.resolve(__dirname, '..');
const {values: options} = parseArgs({options: {
  build: {type: 'string', default: path.join(project, 'build')},
  rounds: {type: 'string', default: '9'},
  calls: {type: 'string', default: '40'},
}});
const rounds = Number(options.rounds);
const calls = Number(options.calls);
const ih = require(path.join(path.resolve(options.build), 'node-package'));
const directCall = path.join(path.resolve(options.build), 'bench', 'node_bench');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const spread = (values) => `${Math.min(...values).toFixed(3)} to ${Math.max(...values).toFixed(3)}`;

function cppRound(file, threads, count) {
  return JSON.parse(execFileSync(directCall, [file, String(threads), String(count)], {encoding: 'utf8'}));
}

async function nodeRound(document, chains, count) {
  const seconds = [];
  const chain = async () => {
    for (let call = 0; call < count; ++call) {
      const begun = process.hrtime.bigint();
      await ih.plan(document);
      seconds.push(Number(process.hrtime.bigint() - begun) / 1e9);
    }
  };
  const start = process.hrtime.bigint();
  await Promise.all(Array.from({length: chains}, chain));
  return {calls: seconds, wall: Number(process.hrtime.bigint() - start) / 1e9};
}

async function main() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'node-bench-'));
  try {
    const file = path.join(folder, 'lc1_4_1.json');
    execFileSync(path.join(path.resolve(options.build), 'insertion-plan'),
      ['convert', 'li-lim', '-o', file, path.join(project, 'data', 'li-lim', 'lc1_4_1.txt')]);
    const document = fs.readFileSync(file);
    const perCall = Math.max(1, Math.round(calls / 4));
    // Warm both: the pages, the planning pool.
    cppRound(file, 1, 3);
    await nodeRound(document, Concurrent, 3);

    const single = [];
    const concurrent = [];
    const figures = {cppCall: [], nodeCall: [], cppRate: [], nodeRate: []};
    for (let round = 0; round < rounds; ++round) {
      // Which side goes first alternates, so that neither always follows the other.
      const cpp = () => cppRound(file, 1, calls);
      const node = () => nodeRound(document, 1, calls);
      const [cppOne, nodeOne] = round % 2 ? [cpp(), await node()] : [await node(), cpp()].reverse();
      const cppCall = median(cppOne.calls);
      const nodeCall = median(nodeOne.calls);
      single.push(nodeCall / cppCall);
      figures.cppCall.push(cppCall);
      figures.nodeCall.push(nodeCall);

      const cppMany = () => cppRound(file, Concurrent, perCall);
      const nodeMany = () => nodeRound(document, Concurrent, perCall);
      const [cppAll, nodeAll] = round % 2 ? [cppMany(), await nodeMany()] : [await nodeMany(), cppMany()].reverse();
      const cppRate = cppAll.calls.length / cppAll.wall;
      const nodeRate = nodeAll.calls.length / nodeAll.wall;
      concurrent.push(nodeRate / cppRate);
      figures.cppRate.push(cppRate);
      figures.nodeRate.push(nodeRate);
    }
    const ms = (values) => `${(median(values) * 1e3).toFixed(2)} ms`;
    console.log(`lc1_4_1, ${rounds} interleaved rounds, ${os.availableParallelism()} cores`);
    console.log(`one call: Node ${ms(figures.nodeCall)}, C++ ${ms(figures.cppCall)} (median calls of ${calls});` +
      ` Node / C++ median ${median(single).toFixed(3)}x, rounds ${spread(single)}`);
    console.log(`${Concurrent} at once: Node ${median(figures.nodeRate).toFixed(0)} plans/s,` +
      ` C++ ${median(figures.cppRate).toFixed(0)} plans/s (${Concurrent} x ${perCall} calls);` +
      ` Node / C++ median ${median(concurrent).toFixed(3)}x, rounds ${spread(concurrent)}`);
  } finally {
    fs.rmSync(folder, {recursive: true, force: true});
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
