// Injected into the prototype's HTML: tells the viewer the screen shown,
// the element picked with Alt + click and the pointer; shows a presented screen.
(function () {
  'use strict';
  function currentScreen() {
    if (location.hash.length > 1) return decodeURIComponent(location.hash.slice(1));
    const shown = document.querySelector('[data-screen]:not([hidden])');
    return shown ? shown.getAttribute('data-screen') : '';
  }
  function describe(element) {
    if (element.id) return '#' + element.id;
    const named = element.closest('[data-id]');
    if (named) return named.getAttribute('data-id');
    return element.tagName.toLowerCase() + (element.className && typeof element.className === 'string'
      ? '.' + element.className.trim().split(/\s+/).join('.') : '');
  }
  function tell(message) { if (window.parent !== window) window.parent.postMessage(message, '*'); }
  function tellScreen() { tell({ type: 'nolva-screen', screen: currentScreen() }); }
  document.addEventListener('click', (event) => {
    if (!event.altKey) return;
    event.preventDefault();
    event.stopPropagation();
    tell({ type: 'nolva-target', target: describe(event.target), screen: currentScreen(),
           x: event.clientX / window.innerWidth, y: event.clientY / window.innerHeight });
  }, true);
  document.addEventListener('mousemove', (event) => {
    tell({ type: 'nolva-pointer', screen: currentScreen(),
           x: event.clientX / window.innerWidth, y: event.clientY / window.innerHeight });
  });
  window.addEventListener('hashchange', tellScreen);
  window.addEventListener('message', (event) => {
    const data = event.data;
    if (event.source !== window.parent || !data || data.type !== 'nolva-present' || !data.screen) return;
    location.hash = encodeURIComponent(String(data.screen));
  });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', tellScreen);
  else tellScreen();
})();
