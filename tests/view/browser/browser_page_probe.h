// The test's view of a browser page: what the document holds, read back from
// the browser, and clicks dispatched in the document as a reader's would be.
#ifndef PUA_TESTS_VIEW_BROWSER_BROWSER_PAGE_PROBE_H_
#define PUA_TESTS_VIEW_BROWSER_BROWSER_PAGE_PROBE_H_

#include <QCoreApplication>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <QWidget>
#include <string>
#include <vector>

#include "tests/view/page_probe.h"
#include "text/cp1251.h"
#include "text/picture_source.h"
#include "view/browser/browser_page.h"
#include "view/browser/browser_page_testing.h"

namespace pua::testing {

// An image source as the engine would name it: the page's base shown as
// "about:blank" and the rest decoded, and a fixed source as the path of the
// file it points at.
inline std::string SourceAsNamed(const QString& src) {
  // The length is passed along with the data, so the conversion does not depend on a terminating
  // zero.
  const QString base = QString::fromLatin1(BrowserPage::kBase.data(), BrowserPage::kBase.size());
  const QString files = QString::fromLatin1(BrowserPage::kFiles.data(), BrowserPage::kFiles.size());
  if (src.startsWith(base)) {
    return "about:blank" + PercentDecoded(src.mid(base.size()).toStdString());
  }
  // The slash keeps out an address that merely begins with the same characters as kFiles.
  if (src.startsWith(files + '/')) {
    const QUrl url(src);
    std::string folder = url.path(QUrl::FullyDecoded).toStdString();
    const QUrlQuery query(url);
    // Without a "src" item the path already names the file itself.
    if (!query.hasQueryItem("src")) return folder;
    const std::string written = query.queryItemValue("src", QUrl::FullyDecoded).toStdString();
    const std::string base = query.queryItemValue("base", QUrl::FullyDecoded).toStdString();
    // A null base means the address has no "base" item; one that is present but empty is still
    // passed, as an empty string. This `base` hides the outer one.
    const PictureSource resolved =
        ResolvePictureSource(written, query.hasQueryItem("base") ? &base : nullptr);
    // A path inside the folder is appended to it as it stands, with no separator added: "/g/" and
    // "a.png" give "/g/a.png".
    return resolved.in_folder ? folder + resolved.path : resolved.path;
  }
  return src.toStdString();
}

class BrowserProbe : public conformance::PageProbe {
 public:
  // Shows the widget and waits for a blank page, so a test starts from a settled document.
  explicit BrowserProbe(const QString& app_folder = QCoreApplication::applicationDirPath())
      : page_(app_folder) {
    page_.widget()->resize(800, 600);
    page_.widget()->show();
    page_.ShowBlankPage();
    WaitUntilSettled(page_);
  }

  BrowserPage& browser() { return page_; }
  Page& page() override { return page_; }

  std::vector<conformance::ProbeLink> Links() override {
    std::vector<conformance::ProbeLink> out;
    // The script answers one [href, text] pair per link. The order is that of pua.liveLinks(),
    // which Click indexes too.
    const QVariantList links =
        Evaluate(page_, "pua.liveLinks().map(a => [a.getAttribute('href'), a.innerText])").toList();
    for (const QVariant& link : links) {
      const QVariantList pair = link.toList();
      // The target goes back to CP1251, while the caption stays UTF-8.
      out.push_back({Utf8ToCp1251(pair.value(0).toString().toStdString()),
                     pair.value(1).toString().toStdString()});
    }
    return out;
  }

  // The list is taken afresh here, so an index from an earlier Links() may mean another link once
  // the document has changed. Past the end nothing is clicked and the answer is false.
  bool Click(size_t index) override {
    return Evaluate(page_, QString("(() => { const a = pua.liveLinks()[%1];"
                                   " if (!a) return false; a.click(); return true; })()")
                               .arg(index))
        .toBool();
  }

  std::vector<std::string> Images() override {
    std::vector<std::string> out;
    // i.src is the full address the browser resolved, not the attribute as written, hence the way
    // back through SourceAsNamed.
    for (const QVariant& src :
         Evaluate(page_, "Array.from(document.images, i => i.src)").toList()) {
      out.push_back(SourceAsNamed(src.toString()));
    }
    return out;
  }

  // Reads at once, without waiting; call Settle first if a write or click may still be under way.
  // A document with no body gives an empty string.
  std::string Text() override {
    return Evaluate(page_, "document.body ? document.body.innerText : ''").toString().toStdString();
  }

  void Settle() override { WaitUntilSettled(page_); }

 private:
  BrowserPage page_;
};

}  // namespace pua::testing

#endif  // PUA_TESTS_VIEW_BROWSER_BROWSER_PAGE_PROBE_H_
