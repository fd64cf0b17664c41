'use strict';
// insertion-heuristics: the planner's core calls for Node.js. Each call is
// one call of the core; plan, explain, check, decisions and timelineSvg run on libuv's
// thread pool and answer with a Promise, planSync runs on the caller's thread.

const path = require('node:path');

const addon = path.join(__dirname, 'build', 'Release', 'insertion_heuristics.node');
let native;
try {
  native = require(addon);
} catch (error) {
  if (error.code !== 'MODULE_NOT_FOUND') throw error;
  throw new Error(`the package's addon is not built (${addon}): npm rebuild insertion-heuristics builds it`,
    {cause: error});
}

// The core's text is the message; `text` holds it too, as the C function returns it.
class PlanningError extends Error {
  constructor(text, options) {
    super(text, options);
    this.name = new.target.name;
    this.text = text;
  }
}

// The document (or the solution given to explain) does not decode.
class DocumentError extends PlanningError {}

// Planning passed its deadline: options.timeout, or the AbortSignal fired.
class DeadlineError extends PlanningError {}

const LogSettings = {stdout: native.logModes.stdout, stderr: native.logModes.stderr, off: native.logModes.off};

// Where the log lines go: the option when given, else where an explicit
// INSERTION_HEURISTICS_LOG says (read at each call, as the C function reads
// it: stderr, off, anything else fd 1), else nowhere.
function logMode(log) {
  if (typeof log === 'function') return native.logModes.collect;
  if (log !== undefined) {
    if (!Object.hasOwn(LogSettings, log)) {
      throw new TypeError(`options.log must be "stdout", "stderr", "off" or a function, not ${String(log)}`);
    }
    return LogSettings[log];
  }
  const setting = process.env.INSERTION_HEURISTICS_LOG;
  if (setting === undefined) return native.logModes.off;
  return setting === 'stderr' || setting === 'off' ? LogSettings[setting] : native.logModes.stdout;
}

function isPlainObject(value) {
  if (value === null || typeof value !== 'object') return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

// A string, a Buffer (any Uint8Array) or a plain object, which is written as JSON.
function documentArgument(document, what) {
  if (typeof document === 'string' || document instanceof Uint8Array) return document;
  if (isPlainObject(document)) return JSON.stringify(document);
  throw new TypeError(`${what} must be a string, a Buffer or a plain object`);
}

function timeoutArgument(timeout) {
  if (timeout === undefined) return undefined;
  if (typeof timeout !== 'number' || Number.isNaN(timeout) || timeout < 0) {
    throw new RangeError('options.timeout must be a number of milliseconds, 0 or more');
  }
  return timeout;
}

function optionsArgument(options) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  return options;
}

function ignoreArgument(ignore) {
  if (ignore === undefined) return [];
  if (!Array.isArray(ignore) || !ignore.every((code) => typeof code === 'string')) {
    throw new TypeError('options.ignore must be an array of finding codes');
  }
  return ignore;
}

function alternativesArgument(alternatives) {
  if (alternatives === undefined) return undefined;
  if (!Number.isSafeInteger(alternatives) || alternatives < 0) {
    throw new RangeError('options.alternatives must be a whole number, 0 or more');
  }
  return alternatives;
}

// The native call's arguments, in its order.
function callArguments(kind, document, options, flag) {
  const solution = options.solution === undefined ? null : documentArgument(options.solution, 'options.solution');
  const title = options.title === undefined ? '' : String(options.title);
  return [kind, documentArgument(document, 'the document'), solution, title, logMode(options.log),
    timeoutArgument(options.timeout), flag, ignoreArgument(options.ignore), options.errorsOnly === true,
    alternativesArgument(options.alternatives)];
}

const ErrorClasses = new Map([
  [native.outcomes.documentError, DocumentError],
  [native.outcomes.planningError, PlanningError],
  [native.outcomes.deadlinePassed, DeadlineError],
]);

// The call's text, or its error thrown; the collected log lines go to the callback first.
function settled([kind, text, lines], options, cause) {
  if (typeof options.log === 'function') for (const line of lines) options.log(line);
  if (kind === native.outcomes.solution) return text;
  const ErrorClass = ErrorClasses.get(kind);
  throw kind === native.outcomes.deadlinePassed && cause !== undefined
    ? new ErrorClass(text, {cause})
    : new ErrorClass(text);
}

// One asynchronous call; an AbortSignal raises the call's flag, which the
// core reads as a deadline that has passed.
async function run(kind, document, options) {
  options = optionsArgument(options);
  const signal = options.signal;
  if (signal !== undefined && !(signal instanceof AbortSignal)) {
    throw new TypeError('options.signal must be an AbortSignal');
  }
  let flag;
  let raise;
  if (signal !== undefined) {
    flag = native.cancellation();
    if (signal.aborted) native.cancel(flag);
    raise = () => native.cancel(flag);
    signal.addEventListener('abort', raise, {once: true});
  }
  try {
    const answer = await native.call(...callArguments(kind, document, options, flag));
    return settled(answer, options, signal?.aborted ? signal.reason : undefined);
  } finally {
    if (raise !== undefined) signal.removeEventListener('abort', raise);
  }
}

function solutionRecord(text) {
  // An empty plan is null in the document.
  return {text, plans: JSON.parse(text).plans.map((plan) => plan ?? [])};
}

function parsedRecord(text) {
  return {text, ...JSON.parse(text)};
}

async function plan(document, options) {
  return solutionRecord(await run(native.calls.plan, document, options));
}

function planSync(document, options) {
  options = optionsArgument(options);
  if (options.signal !== undefined) throw new TypeError('planSync takes no signal: nothing can fire it meanwhile');
  return solutionRecord(settled(native.callSync(...callArguments(native.calls.plan, document, options)), options));
}

async function explain(document, options) {
  return parsedRecord(await run(native.calls.explain, document, options));
}

async function timelineSvg(document, options) {
  return run(native.calls.timeline, document, options);
}

// Why each delivery went where it did; a run that ends with a delivery it
// cannot place is no error here: the record's `error` holds the text.
async function decisions(document, options) {
  options = optionsArgument(options);
  // No log lines: the decisions run is no planning call of the host's.
  const {timeout, signal, alternatives} = options;
  return parsedRecord(await run(native.calls.decisions, document, {timeout, signal, alternatives}));
}

async function check(document, options) {
  options = optionsArgument(options);
  // The check plans nothing: no deadline, no log lines.
  const {solution, ignore, errorsOnly} = options;
  if (errorsOnly !== undefined && typeof errorsOnly !== 'boolean') throw new TypeError('options.errorsOnly must be a boolean');
  return parsedRecord(await run(native.calls.check, document, {solution, ignore, errorsOnly}));
}

module.exports = {
  plan,
  planSync,
  explain,
  check,
  decisions,
  timelineSvg,
  PlanningError,
  DocumentError,
  DeadlineError,
  version: native.version,
};
