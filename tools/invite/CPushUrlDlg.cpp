/*
 * Collects a web address and passes it to the connected session's mobile command writer. Both the
 * button and Enter end in onSend(), which fetches the core anew for each attempt and closes the
 * dialog through accept() after sending. A failed send leaves the dialog open. Closing without
 * sending goes through closeButtonPressed(), because reject() is blocked until m_closing is set.
 */
#include "tools/invite/CPushUrlDlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/Exception.h"
#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "session/PlovernestProperties.h"
#include "base/log/AppLog.h"
#include "session/report/SessionReport.h"

namespace {
constexpr int kWidth = 380;
constexpr int kHeight = 130;
QString text(int id) { return QString::fromStdString(loadString(id)); }
}  // namespace

CPushUrlDlg::CPushUrlDlg(CoreSource coreSource, CPlovernestProperties *props, QWidget *parent)
    : CSkinDialog(text(517), parent), m_coreSource(std::move(coreSource)), m_props(props) {
  setModal(true);
  resize(kWidth, kHeight);
  m_field = new QLineEdit(this);
  m_field->setMaxLength(kMaxUrlLength);
  m_field->setFont(uiFont(12));
  // The field is 380 - 12 - 12 - 56 - 8 = 292 wide, so it ends at x = 304, 8 short of the button
  // at 312.
  m_field->setGeometry(12, 44, kWidth - 12 - 12 - 56 - 8, 30);
  m_field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #9fb6c9; background: white; color: #00185d; padding-left: 4px; }"));
  m_send = makeButton(text(530), this);
  m_send->move(kWidth - 12 - 56, 44);
  auto *hint = new QLabel(QString::fromStdString(loadString(pagetext::kUrlHint)), this);
  hint->setFont(uiFont(12));
  hint->setStyleSheet(QStringLiteral("color: #00185d; background: transparent;"));
  hint->setGeometry(14, 86, kWidth - 28, 24);
  connect(m_send, &QPushButton::clicked, this, &CPushUrlDlg::onSend);
  m_field->setFocus();
}

void CPushUrlDlg::onSend() {
  RemoteViewerCore *core = m_coreSource ? m_coreSource() : nullptr;
  if (core == nullptr || !m_props->connected.load()) return;
  try {
    if (MobileCommandWriter *w = core->getMobileCommands()) {
      w->sendPushUrl(m_field->text().toStdString());
      sessionreport::toolResult("URL push", "sent", sessionreport::addressWithoutSecrets(m_field->text().toStdString()));
    }
  } catch (const Exception &e) {
    // An exception skips accept(), so the typed address stays in the field for another try.
    writeAppLog("[URL] not sent: %s", e.getMessage());
    return;
  }
  m_closing = true;
  accept();
}

void CPushUrlDlg::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Handled here without the base class, so QDialog's default-button handling does not act on
    // the same key press.
    onSend();
    return;
  }
  if (event->key() == Qt::Key_Escape) return;
  CSkinDialog::keyPressEvent(event);
}

void CPushUrlDlg::reject() {
  // Escape and the default Cancel do nothing; the close button closes.
  if (m_closing) CSkinDialog::reject();
}

void CPushUrlDlg::closeButtonPressed() {
  m_closing = true;
  CSkinDialog::reject();
}
