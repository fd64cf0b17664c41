// The page's calls to the server, in a worker: megabyte uploads and answers
// are sent and parsed here, off the page's thread, and the decisions of a
// large plan (several MB) stay here, each handed over only when picked.
let decisions = { decisions: [], set_aside: [] };

// A POST of the document; its upload's progress goes to the page as it happens.
function post(id, path, text, withProgress) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('POST', path);
    request.setRequestHeader('Content-Type', 'application/json');
    if (withProgress) {
      request.upload.addEventListener('progress', (event) => {
        if (event.lengthComputable) self.postMessage({ id, progress: event.loaded / event.total });
      });
    }
    request.addEventListener('load', () => resolve({ status: request.status, text: request.responseText }));
    request.addEventListener('error', () => reject(new Error(`${path}: the server could not be reached`)));
    request.send(text);
  });
}

function failure(answer) {
  try {
    return JSON.parse(answer.text).error;
  } catch {
    return `status ${answer.status}`;
  }
}

async function check(id, { text }) {
  const answer = await post(id, '/check', text, true);
  if (answer.status !== 200) throw new Error(`The check failed: ${failure(answer)}`);
  return JSON.parse(answer.text);
}

async function plan(id, { text }) {
  const paths = ['/plan', '/explain', '/timeline', '/decisions'];
  const answers = await Promise.all(paths.map((path) => post(id, path, text, false)));
  answers.forEach((answer, index) => {
    if (answer.status !== 200) throw new Error(`Planning failed (${paths[index]}): ${failure(answer)}`);
  });
  const [solution, explanation, timeline, decided] = answers;
  decisions = JSON.parse(decided.text);
  return { solution: solution.text, explanation: explanation.text, timeline: timeline.text };
}

// The decision of the delivery a stop serves: a pickup at `node` for the
// drop `partner`, that drop, or (no partner) the drop of a parcel on board.
// A node may serve several deliveries, so the pair and the courier tell.
function serves(delivery, node, partner) {
  const [first, drop] = delivery;
  if (partner === null) return drop === node;
  return (first === node && drop === partner) || (first === partner && drop === node);
}

function decision(id, { node, partner, courier }) {
  const candidates = decisions.decisions.filter((candidate) => serves(candidate.delivery, node, partner));
  return {
    decision: candidates.find((candidate) => candidate.courier === courier) ?? candidates[0] ?? null,
    setAside: decisions.set_aside.find((candidate) => serves(candidate.delivery, node, partner)) ?? null,
  };
}

const CALLS = { check, plan, decision };

self.addEventListener('message', async ({ data }) => {
  try {
    self.postMessage({ id: data.id, result: await CALLS[data.call](data.id, data) });
  } catch (error) {
    self.postMessage({ id: data.id, error: error.message });
  }
});
