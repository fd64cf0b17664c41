import { sanitizedSvg } from './sanitize.js';
import { showCouriers } from './stops.js';
import { showDecision } from './decision.js';
import { showFindings } from './findings.js';

const $ = (id) => document.getElementById(id);
// Above this many characters a document is not put in the text box, whose
// layout of megabytes would hold the page up; it is planned as loaded.
const LARGE_DOCUMENT = 1 << 20;

const state = { text: '', name: 'document.json', explanation: null, urls: [] };

function say(text) {
  $('status').textContent = text;
}

function useDocument(text, name) {
  state.name = name;
  state.text = text;
  const large = text.length > LARGE_DOCUMENT;
  $('text').value = large ? '' : text;
  $('loaded').hidden = !large;
  $('loaded').textContent = large ? `${name}: ${(text.length / 1e6).toFixed(1)} MB loaded (not shown; edit it elsewhere)` : '';
  say(`${name} loaded`);
}

// The worker that makes the calls (calls.js): call(name, fields) answers
// its result; `progress` gets the upload's share while it goes.
const worker = new Worker(new URL('calls.js', import.meta.url), { type: 'module' });
const pending = new Map();
let nextCall = 0;
worker.addEventListener('message', ({ data }) => {
  const waiting = pending.get(data.id);
  if (!waiting) return;
  if ('progress' in data) {
    waiting.progress?.(data.progress);
    return;
  }
  pending.delete(data.id);
  if ('error' in data) waiting.reject(new Error(data.error));
  else waiting.resolve(data.result);
});

function call(name, fields, progress) {
  const id = nextCall++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, progress });
    worker.postMessage({ id, call: name, ...fields });
  });
}

function download(id, text, type) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  state.urls.push(url);
  $(id).href = url;
  return url;
}

// The delivery holding the stop at `position` of `courier`'s plan, and its decision.
function pick(courier, position) {
  const plan = state.explanation?.plans.find((candidate) => candidate.courier === courier);
  const stop = plan?.stops[position];
  if (!stop) return;
  call('decision', { node: stop.node, partner: stop.partner, courier }).then(({ decision, setAside }) => {
    showDecision($('decision'), decision, setAside, stop.node, courier, position);
    $('decision-section').hidden = false;
    $('decision-section').scrollIntoView({ block: 'nearest' });
  }, (error) => say(error.message));
}

async function showTimeline(svgText) {
  const holder = $('timeline');
  holder.replaceChildren();
  const svg = await sanitizedSvg(svgText);
  if (!svg) {
    holder.textContent = 'The timeline could not be drawn.';
    return;
  }
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', 'Timeline of the couriers\' plans');
  for (const group of svg.querySelectorAll('g.stop')) {
    const match = /courier (\d+), stop (\d+)/.exec(group.querySelector('title')?.textContent ?? '');
    if (!match) continue;
    const [courier, position] = [Number(match[1]), Number(match[2])];
    group.setAttribute('tabindex', '0');
    group.setAttribute('role', 'button');
    group.setAttribute('aria-label', `courier ${courier}, stop ${position}`);
    group.dataset.courier = courier;
    group.dataset.position = position;
    group.addEventListener('click', () => pick(courier, position));
    group.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        pick(courier, position);
      }
    });
  }
  holder.append(svg);
}

async function plan() {
  const text = state.text;
  if (!text.trim()) {
    say('Paste, choose or drop a document first.');
    return;
  }
  const button = $('plan');
  const bar = $('progress');
  button.disabled = true;
  bar.hidden = false;
  bar.value = 0;
  state.urls.forEach((url) => URL.revokeObjectURL(url));
  state.urls = [];
  $('plan-section').hidden = true;
  $('decision-section').hidden = true;
  try {
    say('Checking…');
    const report = await call('check', { text }, (share) => { bar.value = share; });
    showFindings($('findings-section'), $('findings'), report, text);
    if (report.errors > 0) {
      say(`The document has ${report.errors} error(s): see the check.`);
      $('findings-section').focus();
      return;
    }
    say('Planning…');
    bar.removeAttribute('value');  // the planning's progress is not known
    const planned = await call('plan', { text });
    state.explanation = JSON.parse(planned.explanation);
    download('download-solution', planned.solution, 'application/json');
    download('download-explanation', planned.explanation, 'application/json');
    download('download-svg', planned.timeline, 'image/svg+xml');
    $('score').textContent = `Score sum ${state.explanation.score_sum} over ${state.explanation.plans.length} couriers.`;
    $('plan-section').hidden = false;
    await showTimeline(planned.timeline);
    showCouriers($('couriers'), state.explanation, pick);
    say(`Planned ${state.name}.`);
  } catch (error) {
    say(error.message);
  } finally {
    button.disabled = false;
    bar.hidden = true;
  }
}

async function loadExamples() {
  const answer = await fetch(new URL('examples/index.json', import.meta.url));
  const names = await answer.json();
  for (const name of names) {
    const option = document.createElement('option');
    option.value = name;
    option.textContent = name;
    $('example').append(option);
  }
}

function readFile(file) {
  say(`Reading ${file.name}…`);
  file.text().then((text) => useDocument(text, file.name), () => say(`${file.name} could not be read`));
}

$('example').addEventListener('change', async (event) => {
  const name = event.target.value;
  if (!name) return;
  const answer = await fetch(new URL(`examples/${encodeURIComponent(name)}`, import.meta.url));
  useDocument(await answer.text(), name);
});
$('file').addEventListener('change', (event) => {
  if (event.target.files[0]) readFile(event.target.files[0]);
});
$('text').addEventListener('input', (event) => {
  state.text = event.target.value;
  state.name = 'pasted document';
});
const drop = $('drop');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer.files[0]) readFile(event.dataTransfer.files[0]);
});
$('plan').addEventListener('click', plan);
loadExamples().catch(() => say('The bundled examples could not be listed.'));
