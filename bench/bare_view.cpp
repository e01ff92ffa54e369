// A bare browser view of Qt WebEngine showing a file, with none of the
// player: the desktop player's browser engine on its own, for peer-bench to
// tell what the engine itself holds for a page from what the player's page
// adds to it. No settings, no scripts, no scheme of the player's.
//   bare_view FILE
// The window is placed where the player places its own (no window manager).
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) return 2;
  QWebEngineView view;
  view.setGeometry(192, 107, 870, 640);
  view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
  view.show();
  return app.exec();
}
