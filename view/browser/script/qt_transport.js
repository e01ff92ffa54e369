  // --- The Qt transport -----------------------------------------------------
  // How the in-document logic above talks to the desktop player: reports go
  // to the C++ side over Qt's web channel (its qwebchannel.js runs first in
  // this world), and the C++ side calls the functions of window.pua. Another
  // player puts a transport of its own here, with the same two ends.
  const transport = (() => {
    let bridge = null;
    const unsent = [];  // reports made before the channel was up
    function connect() {
      if (typeof qt === 'undefined' || !qt.webChannelTransport) {
        setTimeout(connect, 5);
        return;
      }
      new QWebChannel(qt.webChannelTransport, (channel) => {
        bridge = channel.objects.bridge;
        for (const r of unsent.splice(0)) bridge.report(r[0], r[1], r[2]);
      });
    }
    connect();
    return {
      // kind: kWritten or kAddress; seq: the report's number.
      report(kind, text, seq) {
        if (bridge) bridge.report(kind, text, seq);
        else unsent.push([kind, text, seq]);
      },
    };
  })();

  Object.defineProperty(window, 'pua', {
    value: Object.freeze({run, busy, filling: () => fill !== null, filled: () => filledPieces, liveLinks, setUserStyle}),
  });
