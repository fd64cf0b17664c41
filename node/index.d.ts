/// <reference types="node" />
// insertion-heuristics: the planner's core calls for Node.js.

/** An instance or solution document: its JSON text, its bytes, or a plain object written as JSON. */
export type Document = string | Uint8Array | Record<string, unknown>;

/** Where the two log lines of a planning run go; a function gets each line once the call is over. */
export type LogSetting = 'stdout' | 'stderr' | 'off' | ((line: string) => void);

export interface PlanOptions {
  /** Milliseconds from the call on; past them the call fails with a DeadlineError. */
  timeout?: number;
  /** Default: where an explicit INSERTION_HEURISTICS_LOG says, else nowhere. */
  log?: LogSetting;
}

export interface CallOptions extends PlanOptions {
  /** Aborting it stops planning as a deadline that has passed would. */
  signal?: AbortSignal;
}

export interface ExplainOptions extends CallOptions {
  /** A host's plans to explain instead of planning the document. */
  solution?: Document;
  /** The explanation's (or picture's) title, as the command line takes the file name. */
  title?: string;
}

export interface CheckOptions {
  /** A solution to check against the document too. */
  solution?: Document;
  /** Finding codes to leave out, as insertion-plan check --ignore takes them; an unknown code is a RangeError. */
  ignore?: string[];
  /** Leave out every warning, as insertion-plan check --errors-only. */
  errorsOnly?: boolean;
}

export interface DecisionsOptions {
  /** Milliseconds from the call on; past them the call fails with a DeadlineError. */
  timeout?: number;
  /** Aborting it stops the run as a deadline that has passed would. */
  signal?: AbortSignal;
  /** Keep at most this many alternatives per decision, the best ones (the margin is the uncapped one). */
  alternatives?: number;
}

export interface Solution {
  /** The solution document, exactly as the C function returns it. */
  text: string;
  /** Plan k for courier k (an empty plan, null in the text, is []). */
  plans: number[][];
}

export interface WindowExplanation {
  from_time: number;
  to_time: number;
  weight: number;
  is_hard: boolean;
  late: boolean;
  lateness: number;
  cost: number;
  [key: string]: unknown;
}

export interface StopExplanation {
  position: number;
  node: number;
  kind: 'start' | 'pickup' | 'drop' | 'stop';
  partner: number | null;
  on_board: boolean;
  arrival: number;
  arrival_offset: number;
  arrival_clock: string;
  wait: number;
  service_start: number;
  service_start_offset: number;
  service_start_clock: string;
  service_time: number;
  leaves: boolean;
  travel_to_next: number;
  late: boolean;
  lateness_cost: number;
  room_after: number | null;
  capacity_breach: boolean;
  windows: WindowExplanation[];
  [key: string]: unknown;
}

export interface PlanExplanation {
  courier: number;
  nodes: number[];
  score: number;
  weighted_lateness: number;
  elapsed: number;
  half_elapsed: number;
  start_eta: number;
  start_clock: string | null;
  with_capacities: boolean;
  capacity: number | null;
  start_room: number | null;
  capacity_breached: boolean;
  breach_position: number | null;
  unscored_nodes: number[];
  stops: StopExplanation[];
  [key: string]: unknown;
}

/** The explanation document's members, as insertion-plan --explain-json writes them. */
export interface Explanation {
  /** The explanation document itself. */
  text: string;
  title: string;
  score_sum: number;
  plans: PlanExplanation[];
}

export interface Finding {
  severity: 'error' | 'warning';
  code: string;
  path: string;
  line: number;
  column: number;
  offset: number;
  message: string;
  /** Syntax findings: the line with a caret under the column; else empty. */
  excerpt: string;
  [key: string]: unknown;
}

/** The check's report, as insertion-plan check --json writes it. */
export interface CheckReport {
  /** The report document itself. */
  text: string;
  findings: Finding[];
  errors: number;
  warnings: number;
  omitted: number;
}

/** An error text of the core in a solution's place; `message` and `text` hold it. */
export class PlanningError extends Error {
  readonly text: string;
}
/** The document, or the solution given, does not decode. */
export class DocumentError extends PlanningError {}
/** Planning passed its deadline (options.timeout), or its AbortSignal fired (then `cause` is its reason). */
export class DeadlineError extends PlanningError {}

/** Plans the document on libuv's thread pool. */
export function plan(document: Document, options?: CallOptions): Promise<Solution>;
/** Plans the document on the calling thread, which it blocks meanwhile. */
export function planSync(document: Document, options?: PlanOptions): Solution;
/** Explains the plans that planning gives, or those of options.solution. */
export function explain(document: Document, options?: ExplainOptions): Promise<Explanation>;
/** The plans as a timeline picture (an SVG document), as insertion-plan --svg draws it. */
export function timelineSvg(document: Document, options?: ExplainOptions): Promise<string>;
/** A courier's best trial for a delivery, or why it has none. */
export type Alternative =
  | {courier: number; positions: number[]; difference: number}
  | {courier: number; reason: 'empty_plan' | 'over_capacity' | 'walk_fails'; text?: string};

/** One delivery's placing, in the planner's order. */
export interface Decision {
  order: number;
  kind: 'in_progress' | 'not_started';
  /** [courier, drop node] under way, [pickup node, drop node] otherwise. */
  delivery: [number, number];
  /** The drop node's latest window start; null for none after time 0. */
  sort_key: number | null;
  /** null only for the delivery a failed run stopped at. */
  courier: number | null;
  /** [drop] under way, [pickup, drop] otherwise, as the planner's trial counts them. */
  positions: number[] | null;
  difference: number | null;
  /** Best first: every other courier's best trial, or the other drop positions on a courier under way. */
  alternatives: Alternative[];
  /** The best alternative's difference less the chosen one's; null where there is none. */
  margin: number | null;
  [key: string]: unknown;
}

export interface SetAside {
  kind: 'in_progress' | 'not_started';
  delivery: [number, number];
  reason: 'drop_planned';
  where: 'start' | 'previous_plan';
  courier: number;
  [key: string]: unknown;
}

export interface Decisions {
  /** The decisions document, as insertion-plan --decisions writes it. */
  text: string;
  decisions: Decision[];
  set_aside: SetAside[];
  /** The planner's failure text, where the run ended with one. */
  error?: string;
}

/** Why each delivery went where it did; a delivery that cannot be placed is the record's `error`, not a rejection. */
export function decisions(document: Document, options?: DecisionsOptions): Promise<Decisions>;
/** Checks the document, and options.solution against it; never fails for what it finds. */
export function check(document: Document, options?: CheckOptions): Promise<CheckReport>;

/** The package's version, the project's. */
export const version: string;
