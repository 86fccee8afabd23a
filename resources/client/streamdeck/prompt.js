// The Stream Deck prompt: remembers whether to ask again.
(function () {
  'use strict';
  const page = window.orvikPage;
  window.orvikStreamDeck = { theme: page.param('theme', 'dark') };
  document.addEventListener('DOMContentLoaded', function () {
    page.applyTheme();
    const ask = page.byId('ask');
    const close = page.byId('close');
    if (close)
      close.addEventListener('click', function () {
        if (typeof window.streamDeckPromptAskChanged === 'function')
          window.streamDeckPromptAskChanged(ask ? !!ask.checked : true);
        window.close();
      });
  });
})();
