// The offline page: goes back to the web application ("home") when asked, or by itself when the
// connection returns.
(function () {
  'use strict';
  const page = window.orvikPage;
  const home = page.param('home', '');
  window.orvikOffline = { home: home, theme: page.param('theme', 'dark'), canGoHome: page.isWebAddress(home) };
  console.info('orvik is offline; web application: ' + (page.isWebAddress(home) ? home : 'none'));

  function goHome() {
    if (page.isWebAddress(home)) window.location.href = home;
  }

  document.addEventListener('DOMContentLoaded', function () {
    page.applyTheme();
    const retry = page.byId('retry');
    const message = page.byId('message');
    if (!page.isWebAddress(home)) {
      if (retry) retry.disabled = true;
      if (message) message.textContent = 'No web application is configured.';
    }
    if (retry) retry.addEventListener('click', goHome);
  });
  window.addEventListener('online', goHome);
})();
