#include "app/error_report.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringDecoder>
#include <exception>

#include "text/cp1251.h"

namespace pua {

QString ReportTitle() {
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QString ReportText(const QString& text) {
  if (!text.isEmpty() && text.back() > QChar('.')) return text + '.';
  return text;
}

void ShowErrorReport(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, ReportTitle(), ReportText(text), QMessageBox::Ok, parent);
  box.setObjectName("ErrorReport");
  // The text may hold a quest's or a save's own words, which Qt would take
  // for markup, and load the pictures it names (/dev/zero, a FIFO) from disk.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

QString TextOfError(const char* what) {
  const QByteArray bytes(what);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  try {
    return QString::fromStdString(Cp1251ToUtf8(bytes.toStdString()));
  } catch (const std::exception&) {
    return QString::fromLatin1(bytes);
  }
}

}  // namespace pua
