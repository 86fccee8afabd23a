// Shared helpers of the application's own pages.
(function () {
  'use strict';

  // The decoded value of a query key, or `fallback`.
  function param(name, fallback) {
    const query = window.location.search.replace(/^\?/, '');
    const pairs = query ? query.split('&') : [];
    for (let i = 0; i < pairs.length; i++) {
      const eq = pairs[i].indexOf('=');
      const key = decodeURIComponent((eq < 0 ? pairs[i] : pairs[i].slice(0, eq)).replace(/\+/g, ' '));
      if (key === name) return eq < 0 ? '' : decodeURIComponent(pairs[i].slice(eq + 1).replace(/\+/g, ' '));
    }
    return fallback;
  }

  // The theme of the query ("light" or "dark") on the body.
  function applyTheme() {
    if (document.body && document.body.classList)
      document.body.classList.toggle('light', param('theme', 'dark') === 'light');
  }

  // Only web addresses may be navigated to from a query value.
  function isWebAddress(text) {
    return /^https?:\/\/[^\s\/?#]+/i.test(text);
  }

  // A text node, never markup: titles and names come from other programs.
  function text(tag, value, className) {
    const element = document.createElement(tag);
    element.textContent = value;
    if (className) element.className = className;
    return element;
  }

  function byId(id) {
    return document.getElementById(id);
  }

  window.orvikPage = { param: param, applyTheme: applyTheme, isWebAddress: isWebAddress, text: text, byId: byId };
})();
