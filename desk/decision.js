// Why a delivery went where it did: its decision, the alternatives, the margin.
function cell(row, text) {
  row.insertCell().textContent = text;
}

export function showDecision(container, decision, setAside, node, courier, position) {
  container.replaceChildren();
  delete container.dataset.delivery;
  const heading = document.createElement('p');
  container.append(heading);
  if (!decision) {
    heading.textContent = setAside
      ? `Delivery ${setAside.delivery.join(' → ')} was set aside: ${setAside.reason}`
      : `Node ${node} (courier ${courier}, stop ${position}) is no delivery's stop.`;
    return;
  }
  container.dataset.delivery = decision.delivery.join(',');
  heading.textContent = `Delivery ${decision.delivery.join(' → ')} (${decision.kind.replace('_', ' ')}, ` +
    `order ${decision.order}) went to courier ${decision.courier} at positions ${decision.positions.join(', ')}, ` +
    `difference ${decision.difference}` +
    (decision.margin === null ? '; no alternative.' : `, ${decision.margin} cheaper than the best alternative.`);
  const facts = document.createElement('dl');
  for (const [term, value] of [['Courier', decision.courier], ['Positions', decision.positions.join(', ')],
    ['Difference', decision.difference], ['Margin', decision.margin ?? '—'],
    ['Sort key', decision.sort_key === null ? 'no window start'
      : `${decision.sort_key} (${new Date(decision.sort_key * 1000).toISOString().slice(11, 19)})`]]) {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = String(value);
    dd.dataset.fact = term.toLowerCase().replace(' ', '_');
    facts.append(dt, dd);
  }
  container.append(facts);
  if (decision.alternatives.length === 0) return;
  const table = document.createElement('table');
  table.className = 'alternatives';
  table.createCaption().textContent = 'Alternatives, best first';
  const head = table.createTHead().insertRow();
  for (const name of ['Courier', 'Positions', 'Difference or reason']) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = name;
    head.append(th);
  }
  const body = table.createTBody();
  for (const alternative of decision.alternatives) {
    const row = body.insertRow();
    cell(row, alternative.courier === undefined ? '—' : String(alternative.courier));
    cell(row, alternative.positions ? alternative.positions.join(', ') : '—');
    cell(row, alternative.reason ?? String(alternative.difference));
  }
  container.append(table);
}
