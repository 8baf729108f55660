// The window has no system frame: its strip and edges stand in for one. The
// strip's empty area moves the window (a double click maximises or restores
// it), its buttons minimise, maximise and close it, and thin zones along the
// edges resize it.
(function () {
  'use strict';

  const win = window.__shell__.window;
  const strip = document.querySelector('.strip');
  const EDGES = ['top', 'bottom', 'left', 'right', 'top-left', 'top-right', 'bottom-left', 'bottom-right'];

  // A drag asked for after a quick click finds the button up already and is
  // refused: nothing to report.
  const quietly = (promise) => promise.catch(() => {});

  // The strip's own empty parts: tabs and buttons keep their clicks.
  function isEmptyStrip(target) {
    return target === strip || target.classList.contains('spacer') || target.id === 'tabs';
  }

  strip.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !isEmptyStrip(event.target)) return;
    if (event.detail === 2) {
      quietly(win.toggleMaximize());
    } else if (event.detail === 1) {
      quietly(win.startDragging());
    }
  });

  for (const edge of EDGES) {
    const zone = document.createElement('div');
    zone.className = 'resize-zone ' + edge;
    zone.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      quietly(win.startResizeDragging(edge));
    });
    document.body.appendChild(zone);
  }

  const maximizeButton = document.getElementById('maximize-window');
  document.getElementById('minimize-window').addEventListener('click', () => quietly(win.minimize()));
  maximizeButton.addEventListener('click', () => quietly(win.toggleMaximize()));

  // Maximising or going fullscreen resizes the page: follow the window's state.
  function followState() {
    Promise.all([win.isMaximized(), win.isFullscreen()]).then(([maximized, fullscreen]) => {
      document.body.classList.toggle('maximized', maximized);
      document.body.classList.toggle('fullscreen', fullscreen);
      maximizeButton.title = maximized ? '还原' : '最大化';
    }, () => {});
  }
  window.addEventListener('resize', followState);
  followState();
})();
