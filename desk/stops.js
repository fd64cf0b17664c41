// A table per courier of its stops, built only when its courier is opened
// (a large plan has hundreds of couriers), sortable by any column.
const clock = (seconds) => new Date(seconds * 1000).toISOString().slice(11, 19);

export function lateness(stop) {
  return stop.windows.reduce((sum, window) => sum + window.lateness, 0);
}

function windowText(stop) {
  return stop.windows.map((window) => `${clock(window.from_time)}–${clock(window.to_time)}`).join(', ') || '—';
}

// Each column: its heading, its cell's text, the value it sorts by.
export const COLUMNS = [
  { name: 'Position', text: (stop) => String(stop.position), key: (stop) => stop.position },
  { name: 'Node', text: (stop) => String(stop.node), key: (stop) => stop.node },
  { name: 'Kind', text: (stop) => stop.kind, key: (stop) => stop.kind },
  { name: 'Arrival', text: (stop) => stop.arrival_clock, key: (stop) => stop.arrival },
  { name: 'Window', text: windowText, key: (stop) => stop.windows[0]?.from_time ?? -Infinity },
  { name: 'Lateness', text: (stop) => String(lateness(stop)), key: lateness },
  { name: 'Load room', text: (stop) => (stop.room_after === null ? '—' : String(stop.room_after)),
    key: (stop) => stop.room_after ?? -Infinity },
  { name: 'Service', text: (stop) => String(stop.service_time), key: (stop) => stop.service_time },
];

function stopTable(plan, onPick) {
  const table = document.createElement('table');
  table.className = 'stops';
  const caption = table.createCaption();
  caption.textContent = `Courier ${plan.courier}: stops`;
  const head = table.createTHead().insertRow();
  const body = table.createTBody();
  let order = { column: 0, direction: 1 };
  const fill = () => {
    const column = COLUMNS[order.column];
    const stops = [...plan.stops].sort((a, b) => {
      const x = column.key(a);
      const y = column.key(b);
      return (x < y ? -1 : x > y ? 1 : a.position - b.position) * order.direction;
    });
    body.replaceChildren();
    for (const stop of stops) {
      const row = body.insertRow();
      row.tabIndex = 0;
      row.dataset.courier = plan.courier;
      row.dataset.position = stop.position;
      if (lateness(stop) > 0) row.className = 'late';
      for (const column of COLUMNS) row.insertCell().textContent = column.text(stop);
      row.addEventListener('click', () => onPick(plan.courier, stop.position));
      row.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          onPick(plan.courier, stop.position);
        }
      });
    }
    head.querySelectorAll('th').forEach((cell, index) => {
      cell.setAttribute('aria-sort', index !== order.column ? 'none' : order.direction > 0 ? 'ascending' : 'descending');
    });
  };
  COLUMNS.forEach((column, index) => {
    const cell = document.createElement('th');
    cell.scope = 'col';
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = column.name;
    button.addEventListener('click', () => {
      order = { column: index, direction: order.column === index ? -order.direction : 1 };
      fill();
    });
    cell.append(button);
    head.append(cell);
  });
  fill();
  return table;
}

export function showCouriers(container, explanation, onPick) {
  container.replaceChildren();
  for (const plan of explanation.plans) {
    const details = document.createElement('details');
    details.className = 'courier';
    details.dataset.courier = plan.courier;
    const summary = document.createElement('summary');
    summary.textContent = `Courier ${plan.courier}: ${plan.stops.length} stops, score ${plan.score}` +
      (plan.weighted_lateness > 0 ? `, weighted lateness ${plan.weighted_lateness}` : '');
    details.append(summary);
    details.addEventListener('toggle', () => {
      if (details.open && details.querySelector('table') === null) {
        const wrap = document.createElement('div');
        wrap.className = 'scroll';
        wrap.append(stopTable(plan, onPick));
        details.append(wrap);
      }
    });
    container.append(details);
  }
}
