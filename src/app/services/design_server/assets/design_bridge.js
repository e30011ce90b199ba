// Injected into a design variant's start page: Alt + click names an element
// to the viewer, which takes a note about it.
(function () {
  'use strict';
  function describe(element) {
    if (element.id) return '#' + element.id;
    const named = element.closest('[data-id]');
    if (named) return named.getAttribute('data-id');
    const classes = typeof element.className === 'string' ? element.className.trim() : '';
    return element.tagName.toLowerCase() + (classes ? '.' + classes.split(/\s+/).join('.') : '');
  }
  document.addEventListener('click', (event) => {
    if (!event.altKey || window.parent === window) return;
    event.preventDefault();
    event.stopPropagation();
    window.parent.postMessage({ type: 'nolva-target', target: describe(event.target),
                                screen: location.pathname.split('/').slice(4).join('/') }, '*');
  }, true);
})();
