/*
 * Builds the settings window and carries values between its controls, the session properties and
 * settings::apply(). The constructor places the widgets at fixed positions, loads the sliders and
 * folder fields from CPlovernestProperties and the auto-record box from ViewerSessionOptions, and
 * greys out a folder row the session has no permission for. From then on the controls are the
 * working copy: the browse buttons and "Default" change them without applying, and
 * currentChoices() gathers them when OK or Apply is pressed. open() keeps a single instance
 * through the caller's QPointer, which turns null once the dialog has deleted itself.
 */
#include "tools/settings/CSettingDlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

#include <filesystem>

#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "session/PlovernestProperties.h"
#include "session/controller/Permissions.h"
#include "session/ViewerSessionOptions.h"

namespace {

constexpr int kWidth = 430;
constexpr int kHeight = 352;

QString text(int id) { return QString::fromStdString(loadString(id)); }

const char *kStaticStyle = "color: #444444; background: transparent;";

// The label becomes a child of `parent`, which owns and deletes it. Its transparent background
// lets the skin and the frame show through.
QLabel *label(QWidget *parent, const QString &t, const QRect &place, int pixels = 12, bool bold = false) {
  auto *l = new QLabel(t, parent);
  l->setFont(CSkinDialog::uiFont(pixels, bold));
  l->setStyleSheet(QString::fromLatin1(kStaticStyle));
  l->setGeometry(place);
  return l;
}

// The little picture beside a slider caption: a palette strip for the
// colours, a sharpening diamond for the quality.
QLabel *captionPicture(QWidget *parent, bool colours, const QPoint &at) {
  // Draws into a 16 by 16 transparent pixmap: four coloured bars for the colours, or a small disc
  // inside a larger one for the quality.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  if (colours) {
    const QColor c[4] = {QColor(0xE8, 0x50, 0x3C), QColor(0xF5, 0xB8, 0x2E), QColor(0x4C, 0xAF, 0x50), QColor(0x33, 0x99, 0xFF)};
    // The bars are 3 pixels wide and those after the first are pushed one pixel to the right, so
    // they start at x = 1, 5, 8 and 11, with the one gap after the first bar.
    for (int i = 0; i < 4; ++i) p.fillRect(QRect(1 + i * 3 + (i > 0 ? 1 : 0), 2, 3, 12), c[i]);
  } else {
    p.setPen(QPen(QColor(0x33, 0x99, 0xFF), 1.5));
    p.setBrush(QColor(0xD3, 0xEC, 0xFF));
    p.drawEllipse(QRectF(2, 2, 12, 12));
    p.setBrush(QColor(0x33, 0x99, 0xFF));
    p.drawEllipse(QRectF(5.5, 5.5, 5, 5));
  }
  // Painting ends before the label takes its copy of the pixmap.
  p.end();
  auto *l = new QLabel(parent);
  l->setPixmap(pm);
  l->setGeometry(at.x(), at.y(), 16, 16);
  return l;
}

// A slider over whole positions 0 to `maximum`, with a tick at each one. A page step of 1 makes a
// click on the groove move one position, where Qt's default of 10 would jump to the end.
QSlider *slider(QWidget *parent, int maximum, const QRect &place) {
  auto *s = new QSlider(Qt::Horizontal, parent);
  s->setRange(0, maximum);
  s->setPageStep(1);
  s->setTickPosition(QSlider::TicksBelow);
  s->setTickInterval(1);
  s->setGeometry(place);
  s->setStyleSheet(QStringLiteral(
      "QSlider { background: transparent; color: #444444; }"
      "QSlider::groove:horizontal { height: 4px; background: #c5dcee; border-radius: 2px; }"
      "QSlider::sub-page:horizontal { background: #3399ff; border-radius: 2px; }"
      "QSlider::handle:horizontal { background: white; border: 2px solid #3399ff; width: 10px; height: 10px;"
      " margin: -5px 0; border-radius: 7px; }"));
  return s;
}

QLineEdit *folderField(QWidget *parent, const QRect &place) {
  auto *e = new QLineEdit(parent);
  // Read-only, so a path comes from the chooser, the defaults or the properties and not from
  // typing.
  e->setReadOnly(true);
  e->setFont(CSkinDialog::uiFont(12));
  e->setGeometry(place);
  e->setStyleSheet(QStringLiteral("QLineEdit { background: #f0f0f0; color: #444444; border: 1px solid #c5d3df;"
                                  " padding-left: 4px; } QLineEdit:disabled { color: #a0a0a0; }"));
  return e;
}

QPushButton *browseButton(QWidget *parent, const QRect &place) {
  auto *b = new QPushButton(QStringLiteral("..."), parent);
  b->setGeometry(place);
  // In a dialog, push buttons are auto-default, so Enter could press this one and open the folder
  // chooser; this turns that off.
  b->setAutoDefault(false);
  b->setStyleSheet(QStringLiteral("QPushButton { background: white; color: #444444; border: 1px solid #9fb6c9; border-radius: 2px; }"
                                  "QPushButton:hover { background: #d3ecff; }"
                                  "QPushButton:disabled { color: #b0b0b0; border-color: #d0d8df; background: #f4f4f4; }"));
  return b;
}

// The chooser used until setFolderChooser() replaces it. Cancelling returns an empty string, which
// the callers take as "keep the field".
QString defaultChooser(QWidget *owner, const QString &start) {
  return QFileDialog::getExistingDirectory(owner, QString(), start, QFileDialog::ShowDirsOnly);
}

}  // namespace

CSettingDlg::CSettingDlg(CoreSource coreSource, ViewerSessionOptions *options, CPlovernestProperties *props,
                         QWidget *parent)
    : CSkinDialog(text(521), parent),
      m_coreSource(std::move(coreSource)),
      m_options(options),
      m_props(props),
      m_chooseFolder(defaultChooser) {
  // Closing frees the object, so holders need a QPointer such as the `slot` of open(), not a plain
  // pointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  resize(kWidth, kHeight);

  // The frame with the choices.
  auto *frame = new QFrame(this);
  // The captions and fields are made as siblings of the frame, not as its children. QLabel derives
  // from QFrame, so inside the frame each caption would pick up the border from this style sheet.
  // Being created first, the frame also stays beneath them.
  frame->setGeometry(12, 40, kWidth - 24, 256);
  frame->setStyleSheet(QStringLiteral("QFrame { background: transparent; border: 1px solid #c5dcee; border-radius: 3px; }"));
  label(this, text(521), QRect(24, 48, 200, 20), 12, true);

  captionPicture(this, true, QPoint(28, 80));
  label(this, text(pagetext::kSettingsScreenColor), QRect(50, 78, 100, 20));
  // The maximum is the number of positions less one: five colour depths give 0 to 4, three
  // qualities give 0 to 2.
  m_colour = slider(this, settings::kColourPositions - 1, QRect(150, 76, 170, 26));
  m_colourName = label(this, QString(), QRect(332, 78, 80, 20));

  captionPicture(this, false, QPoint(28, 112));
  label(this, text(pagetext::kSettingsScreenQuality), QRect(50, 110, 100, 20));
  m_quality = slider(this, settings::kQualityPositions - 1, QRect(150, 108, 170, 26));
  m_qualityName = label(this, QString(), QRect(332, 110, 80, 20));

  m_recordHeading = label(this, text(pagetext::kSettingsRecordHeading), QRect(24, 146, 360, 20), 12, true);
  m_recordField = folderField(this, QRect(28, 170, 326, 24));
  m_recordBrowse = browseButton(this, QRect(360, 170, 44, 24));
  m_autoRecord = new QCheckBox(text(pagetext::kSettingsAutoRecord), this);
  m_autoRecord->setFont(uiFont(12));
  // A style sheet on a check box makes the style draw its indicator from the
  // sheet too, which loses the tick; the text colour goes through the palette.
  QPalette autoRecordColours = m_autoRecord->palette();
  autoRecordColours.setColor(QPalette::WindowText, QColor(0x44, 0x44, 0x44));
  m_autoRecord->setPalette(autoRecordColours);
  m_autoRecord->setGeometry(28, 200, 376, 22);

  m_captureHeading = label(this, text(pagetext::kSettingsCaptureHeading), QRect(24, 234, 360, 20), 12, true);
  m_captureField = folderField(this, QRect(28, 258, 326, 24));
  m_captureBrowse = browseButton(this, QRect(360, 258, 44, 24));

  // The buttons keep the right and top edges of their places.
  m_default = makeButton(text(1346), this);
  m_ok = makeButton(text(531), this);
  m_apply = makeButton(text(532), this);
  m_cancel = makeButton(text(411), this);
  // Buttons are taken as 56 wide with gaps of 6, counted from the right edge: with a width of 430,
  // Cancel starts at 362, Apply at 300 and OK at 238. The row sits at y = 308, below the frame,
  // which ends at 296.
  const int by = kHeight - 44;
  m_default->move(12, by);
  m_cancel->move(kWidth - 12 - 56, by);
  m_apply->move(kWidth - 12 - 2 * 56 - 6, by);
  m_ok->move(kWidth - 12 - 3 * 56 - 12, by);

  connect(m_default, &QPushButton::clicked, this, &CSettingDlg::onDefault);
  connect(m_ok, &QPushButton::clicked, this, &CSettingDlg::onOk);
  // The result is dropped here, so the dialog stays open whether or not the choices were applied.
  connect(m_apply, &QPushButton::clicked, this, [this] { onApply(); });
  connect(m_cancel, &QPushButton::clicked, this, &CSettingDlg::reject);
  connect(m_recordBrowse, &QPushButton::clicked, this, &CSettingDlg::chooseRecordFolder);
  connect(m_captureBrowse, &QPushButton::clicked, this, &CSettingDlg::chooseCaptureFolder);

  // Initial positions from the properties, then the texts.
  m_colour->setValue(m_props->colorDepth.load());
  m_quality->setValue(m_props->pictureQuality.load());
  refresh();
  connect(m_colour, &QSlider::valueChanged, this, &CSettingDlg::refresh);
  connect(m_quality, &QSlider::valueChanged, this, &CSettingDlg::refresh);
  // m_options may be null; the box then starts unticked and onApply() refuses to apply.
  if (m_options && m_options->isAutoRecording()) m_autoRecord->setChecked(true);

  // Permissions are read once, here. A dialog that is already open does not follow later changes
  // of the mode flags or the invited state.
  const int mode = m_props->modeFlags.load();
  const bool invited = m_props->invitedSession.load();
  using permissions::Feature;
  if (!permissions::permits(Feature::Recording, invited, mode)) {
    // A refused feature swaps its heading for another text and disables the field with its browse
    // button.
    m_recordHeading->setText(text(1348));
    m_recordField->setEnabled(false);
    m_recordBrowse->setEnabled(false);
  }
  if (!permissions::permits(Feature::SaveScreen, invited, mode)) {
    m_captureHeading->setText(text(1349));
    m_captureField->setEnabled(false);
    m_captureBrowse->setEnabled(false);
  }
}

CSettingDlg *CSettingDlg::open(QPointer<CSettingDlg> &slot, CoreSource coreSource, ViewerSessionOptions *options,
                               CPlovernestProperties *props, QWidget *parent) {
  // With a dialog already open, the other arguments go unused and it keeps the sources it was
  // built with. Centring on the parent also happens just at creation, so a window the user has
  // moved stays where it is.
  if (!slot) {
    slot = new CSettingDlg(std::move(coreSource), options, props, parent);
    if (parent) slot->move(parent->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
  }
  slot->show();
  slot->raise();
  slot->activateWindow();
  return slot;
}

// Brings the texts in line with the slider positions and the stored folders; run by the
// constructor and on each slider change. Colour position 4 shows text 537, quality position 1
// shows text 539.
void CSettingDlg::refresh() {
  m_colourName->setText(text(settings::colourTextId(m_colour->value())));
  m_qualityName->setText(text(settings::qualityTextId(m_quality->value())));
  m_recordField->setText(QString::fromStdString(m_props->recordFolder()));
  m_captureField->setText(QString::fromStdString(m_props->captureFolder()));
}

// Reads the controls and not the properties, so choices that are not yet applied are included.
settings::Choices CSettingDlg::currentChoices() const {
  settings::Choices c;
  c.colour = m_colour->value();
  c.quality = m_quality->value();
  c.autoRecord = m_autoRecord->isChecked();
  c.recordFolderText = m_recordField->text().toStdString();
  c.captureFolderText = m_captureField->text().toStdString();
  return c;
}

// Asks m_coreSource for the core at the moment of applying instead of keeping a pointer from
// construction. An empty source counts as no core, for which settings::apply() returns false.
bool CSettingDlg::onApply() {
  if (m_options == nullptr) return false;
  return settings::apply(currentChoices(), m_coreSource ? m_coreSource() : nullptr, *m_options, *m_props);
}

// Closes only when the choices were applied; without options, a core or a connected session the
// dialog stays open.
void CSettingDlg::onOk() {
  if (onApply()) accept();
}

void CSettingDlg::onDefault() {
  {
    // the names beside the sliders keep the previous choices until a slider moves
    const QSignalBlocker c(m_colour), q(m_quality);
    m_colour->setValue(settings::kDefaultColour);
    m_quality->setValue(settings::kDefaultQuality);
  }
  const std::string record = CPlovernestProperties::defaultRecordFolder();
  const std::string capture = CPlovernestProperties::defaultCaptureFolder();
  // The error code overloads keep create_directories() from throwing on a file system error. `ec`
  // is not looked at, so the default paths go into the fields even when a folder could not be
  // made.
  std::error_code ec;
  std::filesystem::create_directories(record, ec);
  std::filesystem::create_directories(capture, ec);
  m_recordField->setText(QString::fromStdString(record));
  m_captureField->setText(QString::fromStdString(capture));
  // The mode flag can tick the box but its absence does not clear it: without the flag the box
  // keeps its present state.
  if (m_props->modeFlags.load() & permissions::ModeAutoRecording) m_autoRecord->setChecked(true);
}

// The chooser starts at the folder now in the field. A chosen path gets its closing slash from
// folderFieldText(), while an empty answer or an empty chooser function leaves the field alone.
// Nothing is stored until OK or Apply.
void CSettingDlg::chooseRecordFolder() {
  const QString chosen = m_chooseFolder ? m_chooseFolder(this, m_recordField->text()) : QString();
  const std::string field = settings::folderFieldText(chosen.toStdString());
  if (!field.empty()) m_recordField->setText(QString::fromStdString(field));
}

// Works like chooseRecordFolder(), on the capture field.
void CSettingDlg::chooseCaptureFolder() {
  const QString chosen = m_chooseFolder ? m_chooseFolder(this, m_captureField->text()) : QString();
  const std::string field = settings::folderFieldText(chosen.toStdString());
  if (!field.empty()) m_captureField->setText(QString::fromStdString(field));
}
