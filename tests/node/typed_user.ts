// A TypeScript host of the package, type-checked (never run) by
// types.test.js with tsc --noEmit --strict: every call and record as a user
// writes them, and below each misuse the declarations must refuse, marked
// so that tsc reports the mark when the line after it has no error.
import {readFileSync} from 'node:fs';
import {
  check,
  CheckReport,
  DeadlineError,
  Decision,
  decisions,
  Decisions,
  DocumentError,
  explain,
  Explanation,
  Finding,
  plan,
  PlanningError,
  planSync,
  Solution,
  StopExplanation,
  timelineSvg,
  version,
} from 'insertion-heuristics';

async function main(): Promise<void> {
  const bytes: Buffer = readFileSync('examples/worked_example.json');
  const controller = new AbortController();
  const solution: Solution = await plan(bytes, {timeout: 1000, signal: controller.signal, log: 'off'});
  const firstPlan: number[] = solution.plans[0];
  const text: string = solution.text;
  const fromObject: Solution = planSync({num_plans_to_create: 1}, {log: (line: string) => console.log(line)});
  const explanation: Explanation = await explain(text, {solution: solution.text, title: 'worked'});
  const stop: StopExplanation = explanation.plans[0].stops[0];
  const kind: 'start' | 'pickup' | 'drop' | 'stop' = stop.kind;
  const room: number | null = stop.room_after;
  const picture: string = await timelineSvg(new Uint8Array(bytes), {log: 'stderr'});
  const report: CheckReport = await check(bytes, {solution: text, ignore: ['unknown-key'], errorsOnly: true});
  const findings: Finding[] = report.findings;
  const severity: 'error' | 'warning' = findings[0].severity;
  const released: string = version;
  const decided: Decisions = await decisions(bytes, {alternatives: 3, timeout: 1000});
  const first: Decision = decided.decisions[0];
  const margin: number | null = first.margin;
  const chosen: number | null = first.courier;
  console.log(margin, chosen, decided.set_aside.length, decided.error ?? '');
  console.log(firstPlan, fromObject, kind, room, picture, severity, released, explanation.score_sum);

  try {
    await plan(bytes);
  } catch (error) {
    if (error instanceof DeadlineError) console.log(error.text, error.cause);
    if (error instanceof DocumentError) console.log(error.text.length);
    if (error instanceof PlanningError) console.log(error.message === error.text);
  }

  // @ts-expect-error a document is not a number
  await plan(42);
  // @ts-expect-error the timeout is milliseconds as a number
  await plan(bytes, {timeout: '1s'});
  // @ts-expect-error no such log setting
  await plan(bytes, {log: 'verbose'});
  // @ts-expect-error planSync takes no signal
  planSync(bytes, {signal: controller.signal});
  // @ts-expect-error plan answers a Promise, not the record
  const notAwaited: Solution = plan(bytes);
  // @ts-expect-error the solution's text is a string
  const wrongText: number = solution.text;
  // @ts-expect-error a check has no deadline
  await check(bytes, {timeout: 5});
  // @ts-expect-error the codes to leave out are a list
  await check(bytes, {ignore: 'unknown-key'});
  // @ts-expect-error the picture is a string
  const wrongPicture: Buffer = await timelineSvg(bytes);
  // @ts-expect-error a finding's line is a number
  const wrongLine: string = findings[0].line;
  // @ts-expect-error the cap on alternatives is a number
  await decisions(bytes, {alternatives: 'all'});
  // @ts-expect-error decisions write no log lines
  await decisions(bytes, {log: 'stderr'});
  console.log(notAwaited, wrongText, wrongPicture, wrongLine);
}

void main();
