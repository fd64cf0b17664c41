#!/usr/bin/env node
'use strict';
// The Node.js package's benchmark, side by side in one run, on lc1_4_1:
//
// - one call at a time: plan() from Node (a Buffer document, awaited)
//   against the direct C++ call of the core (build/bench/node_bench, kept
//   running), the median call of each side over the run;
// - eight at once: libuv's pool of eight threads planning against eight C++
//   threads, plans per second over each round's wall time. A C++ thread goes
//   straight on to its next call; a Node chain of awaited calls waits for the
//   main thread between two, so the pool is kept busy by sixteen chains (the
//   next call waits in the pool's queue while eight run); eight chains are
//   measured too.
//
// The C++ side plans one text in memory, as the package plans a Buffer's
// bytes where they lie; a third side, for context, plans a fresh copy of
// it in each call, as a host that copies each document does.
//
// The sides take turns in short rounds, which goes first alternating, so
// that a change in the machine's load falls on both; each figure is the
// median over the rounds of the pair's ratio, with the spread of the rounds.
//
//     node bench/node_bench.js [--build build] [--rounds 30] [--calls 8]
//
// libuv's pool gets UV_THREADPOOL_SIZE=8 (its default is 4), so that eight
// calls can run at once; the addon is the build folder's package.

const {execFileSync, spawn, spawnSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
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
  rounds: {type: 'string', default: '30'},
  calls: {type: 'string', default: '8'},
}});
const build = path.resolve(options.build);
const rounds = Number(options.rounds);
const calls = Number(options.calls);
const ih = require(path.join(build, 'node-package'));

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const spread = (values) => `${Math.min(...values).toFixed(3)} to ${Math.max(...values).toFixed(3)}`;

// The C++ side: one process, one round per request line.
function directCall(file) {
  const child = spawn(path.join(build, 'bench', 'node_bench'), [file], {stdio: ['pipe', 'pipe', 'inherit']});
  const answers = readline.createInterface({input: child.stdout})[Symbol.asyncIterator]();
  return {
    async round(threads, count, copy = false) {
      child.stdin.write(`${threads} ${count} ${copy ? 1 : 0}\n`);
      const {value, done} = await answers.next();
      if (done) throw new Error('bench/node_bench ended early');
      return JSON.parse(value);
    },
    end: () => child.stdin.end(),
  };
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

// The sides' rounds in turn, each round in another order: [answer of each side].
async function inTurn(round, sides) {
  const order = sides.map((_, i) => (i + round) % sides.length);
  const answers = [];
  for (const i of order) answers[i] = await sides[i]();
  return answers;
}

async function main() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'node-bench-'));
  const file = path.join(folder, 'lc1_4_1.json');
  execFileSync(path.join(build, 'insertion-plan'),
    ['convert', 'li-lim', '-o', file, path.join(project, 'data', 'li-lim', 'lc1_4_1.txt')]);
  const document = fs.readFileSync(file);
  const cpp = directCall(file);
  try {
    // Warm both: the pages, the planning pool, libuv's threads.
    await cpp.round(Concurrent, 2);
    await nodeRound(document, Concurrent, 2);
    const perChain = 2 * Math.max(1, Math.round(calls / 4));  // even: the sixteen chains take half each
    const one = {node: [], cpp: [], copied: [], ratio: [], copiedRatio: []};
    const many = {node: [], cpp: [], copied: [], ratio: [], copiedRatio: [], chains: [], chainsRatio: []};
    const rate = (answer) => answer.calls.length / answer.wall;
    for (let round = 0; round < rounds; ++round) {
      const [nodeOne, cppOne, copiedOne] = (await inTurn(round, [
        () => nodeRound(document, 1, calls), () => cpp.round(1, calls), () => cpp.round(1, calls, true),
      ])).map((answer) => median(answer.calls));
      one.node.push(nodeOne);
      one.cpp.push(cppOne);
      one.copied.push(copiedOne);
      one.ratio.push(nodeOne / cppOne);
      one.copiedRatio.push(nodeOne / copiedOne);

      const [nodeAll, cppAll, copiedAll, chainsAll] = (await inTurn(round, [
        () => nodeRound(document, 2 * Concurrent, perChain / 2), () => cpp.round(Concurrent, perChain),
        () => cpp.round(Concurrent, perChain, true), () => nodeRound(document, Concurrent, perChain),
      ])).map(rate);
      many.chains.push(chainsAll);
      many.chainsRatio.push(chainsAll / cppAll);
      many.node.push(nodeAll);
      many.cpp.push(cppAll);
      many.copied.push(copiedAll);
      many.ratio.push(nodeAll / cppAll);
      many.copiedRatio.push(nodeAll / copiedAll);
    }
    const ms = (values) => `${(median(values) * 1e3).toFixed(2)} ms`;
    const perSecond = (values) => `${median(values).toFixed(0)} plans/s`;
    const ratio = (values) => `${median(values).toFixed(3)}x (rounds ${spread(values)})`;
    console.log(`lc1_4_1, ${rounds} rounds a side taken in turns, ${os.availableParallelism()} cores,` +
      ` load ${os.loadavg()[0].toFixed(1)}`);
    console.log(`one call (rounds of ${calls}): Node ${ms(one.node)}, C++ ${ms(one.cpp)},` +
      ` C++ on a fresh copy ${ms(one.copied)}`);
    console.log(`  Node / C++ ${ratio(one.ratio)}; Node / C++ on a fresh copy ${ratio(one.copiedRatio)}`);
    console.log(`${Concurrent} at once (rounds of ${Concurrent * perChain} calls): Node ${perSecond(many.node)},` +
      ` C++ ${perSecond(many.cpp)}, C++ on fresh copies ${perSecond(many.copied)}`);
    console.log(`  Node / C++ ${ratio(many.ratio)}; Node / C++ on fresh copies ${ratio(many.copiedRatio)}`);
    console.log(`  with eight chains, so that each call waits for the main thread: Node ${perSecond(many.chains)},` +
      ` Node / C++ ${ratio(many.chainsRatio)}`);
  } finally {
    cpp.end();
    fs.rmSync(folder, {recursive: true, force: true});
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
