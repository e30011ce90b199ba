// The prototype viewer page: state, notes, the sandboxed prototype and its bridge.
(function () {
  'use strict';
  const frame = document.getElementById('frame');
  const pointerDot = document.getElementById('pointer');
  const errorLine = document.getElementById('error');
  let state = null;
  let screen = '';
  let target = { kind: 'screen', target: '', x: 0, y: 0 };

  const statusWords = { new: 'новая', accepted: 'принята', rejected: 'отклонена', applied: 'учтена' };

  async function call(method, path, body) {
    const options = { method, headers: {} };
    if (method !== 'GET') {
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body || {});
    }
    const answer = await fetch(path, options);
    if (!answer.ok) throw new Error((await answer.text()) || ('HTTP ' + answer.status));
    return answer.json();
  }

  function button(label, action) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.addEventListener('click', () => action().catch(showError));
    return b;
  }

  function showError(error) { errorLine.textContent = String(error && error.message || error); }

  function render() {
    const m = state.mockup || {};
    document.getElementById('title').textContent = (m.title || 'Прототип') + (m.version ? ' · v' + m.version : '');
    document.getElementById('status').textContent = m.status_label || '';
    const list = document.getElementById('pins');
    list.replaceChildren();
    for (const pin of state.pins || []) {
      const item = document.createElement('li');
      const text = document.createElement('div');
      text.textContent = pin.text || '';
      const meta = document.createElement('div');
      meta.className = 'meta';
      meta.textContent = [pin.screen, pin.author, statusWords[pin.status] || pin.status].filter(Boolean).join(' · ');
      item.append(text, meta);
      const id = encodeURIComponent(pin.id || '');
      if (state.role === 'team') {
        item.append(button('Принять', () => call('POST', 'api/pins/' + id + '/moderate', { status: 'accepted' })));
        item.append(button('Отклонить', () => call('POST', 'api/pins/' + id + '/moderate', { status: 'rejected' })));
      }
      if (pin.own) item.append(button('Удалить', () => call('DELETE', 'api/pins/' + id)));
      list.append(item);
    }
  }

  async function load() {
    state = await call('GET', 'api/state');
    if (frame.getAttribute('src') !== state.html_url) frame.setAttribute('src', state.html_url);
    render();
  }

  document.getElementById('add').addEventListener('submit', (event) => {
    event.preventDefault();
    const field = document.getElementById('text');
    const body = Object.assign({}, target, { text: field.value.trim(), screen });
    if (!body.text) return;
    call('POST', 'api/pins', body).then(() => {
      field.value = '';
      errorLine.textContent = '';
      target = { kind: 'screen', target: '', x: 0, y: 0 };
    }).catch(showError);
  });

  let lastPointer = 0;
  window.addEventListener('message', (event) => {
    if (event.source !== frame.contentWindow || !event.data || typeof event.data !== 'object') return;
    const data = event.data;
    if (data.type === 'nolva-screen') screen = String(data.screen || '');
    if (data.type === 'nolva-target') {
      target = { kind: 'element', target: String(data.target || ''), x: Number(data.x) || 0, y: Number(data.y) || 0 };
      screen = String(data.screen || screen);
      document.getElementById('hint').textContent = 'Заметка к элементу: ' + target.target;
      document.getElementById('text').focus();
    }
    if (data.type === 'nolva-pointer' && Date.now() - lastPointer > 100) {
      lastPointer = Date.now();
      call('POST', 'api/pointer', { x: Number(data.x) || 0, y: Number(data.y) || 0, screen: String(data.screen || '') })
        .catch(() => {});
    }
  });

  const events = new EventSource('api/events');
  events.onmessage = (message) => {
    let event = {};
    try { event = JSON.parse(message.data); } catch (e) { return; }
    if (event.type === 'pins') load().catch(showError);
    if (event.type === 'present' && frame.contentWindow)
      frame.contentWindow.postMessage({ type: 'nolva-present', screen: event.screen, mode: event.mode }, '*');
    if (event.type === 'pointer') {
      pointerDot.style.display = 'block';
      pointerDot.style.left = (Number(event.x) * 100) + '%';
      pointerDot.style.top = (Number(event.y) * 100) + '%';
    }
  };
  events.onopen = () => document.body.setAttribute('data-events', 'open');

  load().catch(showError);
})();
