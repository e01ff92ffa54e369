// The reader's settings of the browser page: the zoom and the reader's
// style sheet, kept for every document the page loads. (The reading aids
// inside the document, the focus, the announcer and the digit keys, are
// the in-page script's: script/reading.js.)
//
// Invariants: the zoom factor lies in [kMinZoom, kMaxZoom], 1 for none;
// ZoomIn and ZoomOut step through the browser's usual levels, and
// zoomChanged() follows every change. The style sheet lies in a CSS cascade
// layer beneath every style of the quest's, adopted by the document, never
// an element of it: any rule of the quest wins over it.
//
// Failures: none; a factor that is not a number is 1. Page's thread only.
#ifndef PUA_VIEW_BROWSER_PAGE_READING_H_
#define PUA_VIEW_BROWSER_PAGE_READING_H_

#include <QObject>
#include <QString>
#include <functional>

QT_BEGIN_NAMESPACE
class QWebEnginePage;
QT_END_NAMESPACE

namespace pua {

class PageReading : public QObject {
  Q_OBJECT

 public:
  static constexpr double kMinZoom = 0.25;
  static constexpr double kMaxZoom = 5.0;

  // The settings of `page`, whose in-page script runs in `world`;
  // `has_document` tells whether the page has a document to apply them to.
  // `page` outlives the settings.
  PageReading(QWebEnginePage* page, unsigned world, std::function<bool()> has_document,
              QObject* parent);

  void SetZoomFactor(double factor);
  double ZoomFactor() const { return zoom_; }
  void ZoomIn();
  void ZoomOut();
  // A style sheet of the reader's, empty for none.
  void SetUserStyleSheet(const QString& css);
  // A new document is there: the browser may have forgotten the zoom, and
  // the style sheet is not in it yet.
  void ApplyToDocument();

 signals:
  void zoomChanged(double factor);

 private:
  void ApplyUserStyle();

  QWebEnginePage* page_;
  unsigned world_;
  std::function<bool()> has_document_;
  double zoom_ = 1.0;
  QString user_style_;
};

}  // namespace pua

#endif  // PUA_VIEW_BROWSER_PAGE_READING_H_
