// The check's findings, each beside the lines of the document around it,
// its own line marked. Only those few lines are laid out, however large
// the document.
const CONTEXT = 2;

function lineStarts(text) {
  const starts = [0];
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) starts.push(at + 1);
  return starts;
}

export function showFindings(section, list, report, text) {
  list.replaceChildren();
  section.hidden = report.findings.length === 0;
  if (section.hidden) return;
  const starts = lineStarts(text);
  const lineText = (line) => text.slice(starts[line - 1], line < starts.length ? starts[line] - 1 : text.length);
  for (const finding of report.findings) {
    const item = document.createElement('li');
    item.className = `finding ${finding.severity}`;
    const head = document.createElement('p');
    head.textContent = `${finding.severity} ${finding.code} at line ${finding.line}, column ${finding.column}` +
      `${finding.path ? ` (${finding.path})` : ''}: ${finding.message}`;
    const excerpt = document.createElement('pre');
    excerpt.className = 'excerpt';
    const first = Math.max(1, finding.line - CONTEXT);
    const last = Math.min(starts.length, finding.line + CONTEXT);
    for (let line = first; line <= last; ++line) {
      const row = document.createElement('span');
      row.className = line === finding.line ? 'line marked' : 'line';
      row.dataset.line = line;
      // Very long lines (a document on one line) show around the column.
      let shown = lineText(line);
      if (shown.length > 200) {
        const from = line === finding.line ? Math.max(0, finding.column - 100) : 0;
        shown = `${from > 0 ? '…' : ''}${shown.slice(from, from + 200)}…`;
      }
      row.textContent = `${String(line).padStart(5)}  ${shown}\n`;
      if (line === finding.line) row.setAttribute('aria-label', `line ${line}, marked`);
      excerpt.append(row);
    }
    item.append(head, excerpt);
    list.append(item);
  }
}
