/*
 * Keeps the zoom and the style sheet here and puts them on the page, both when they are set and
 * again through ApplyToDocument for a new document. The zoom steps go through SetZoomFactor, which
 * clamps the factor and reports changes.
 */
#include "view/browser/page_reading.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace pua {

namespace {

// The browser's own zoom levels.
constexpr double kZoomLevels[] = {0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                  1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};

}  // namespace

PageReading::PageReading(QWebEnginePage* page, unsigned world, std::function<bool()> has_document,
                         QObject* parent)
    : QObject(parent), page_(page), world_(world), has_document_(std::move(has_document)) {}

void PageReading::SetZoomFactor(double factor) {
  if (!std::isfinite(factor)) factor = 1.0;
  factor = std::clamp(factor, kMinZoom, kMaxZoom);
  // Set even when the factor is the one kept, as the page may have lost it; only the signal
  // depends on a change.
  page_->setZoomFactor(factor);
  if (factor == zoom_) return;
  zoom_ = factor;
  emit zoomChanged(zoom_);
}

void PageReading::ZoomIn() {
  for (double level : kZoomLevels) {
    // The margin keeps rounding from matching the current level again. From 1.0 this gives 1.1,
    // from 1.2 it gives 1.25, and at 5.0 nothing happens.
    if (level > zoom_ + 1e-6) return SetZoomFactor(level);
  }
}

void PageReading::ZoomOut() {
  for (auto level = std::rbegin(kZoomLevels); level != std::rend(kZoomLevels); ++level) {
    if (*level < zoom_ - 1e-6) return SetZoomFactor(*level);
  }
}

void PageReading::SetUserStyleSheet(const QString& css) {
  user_style_ = css;
  if (has_document_()) ApplyUserStyle();
}

void PageReading::ApplyToDocument() {
  page_->setZoomFactor(zoom_);
  if (!user_style_.isEmpty()) ApplyUserStyle();
}

void PageReading::ApplyUserStyle() {
  // A JSON array of one string, less its brackets, is a quoted and escaped script literal: ["a"]
  // becomes "a".
  page_->runJavaScript(
      "pua.setUserStyle(" +
          QString::fromUtf8(QJsonDocument(QJsonArray{user_style_}).toJson(QJsonDocument::Compact))
              .mid(1)
              .chopped(1) +
          ")",
      world_);
}

}  // namespace pua
