// The player's error report and the captions of its boxes: a modal box
// titled with the executable's name, with a stop icon and an OK button, that
// shows an error which escaped an entry point of the window. Its texts are
// the error's own (English for the player's fixed ones); the report adds a
// full stop when the text's last character sorts after ".".
//
// Nothing here fails or throws. The GUI thread only.
#ifndef PUA_APP_ERROR_REPORT_H_
#define PUA_APP_ERROR_REPORT_H_

#include <QString>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace pua {

// The caption of the player's boxes: the executable's name without its
// extension.
QString ReportTitle();
// `text` as the report shows it.
QString ReportText(const QString& text);
// Shows the report over `parent` and returns once it is closed.
void ShowErrorReport(QWidget* parent, const QString& text);
// An error's what(): UTF-8 (paths, system messages, the page's own); a text
// that is not is taken as the quest's Windows-1251.
QString TextOfError(const char* what);

}  // namespace pua

#endif  // PUA_APP_ERROR_REPORT_H_
