#pragma once

#include <QTimer>
#include <QWidget>

// The tool pages' loading indicator: a borderless child that turns a
// spinner over the list it covers, 30 degrees every 200 ms, and shows the
// list through its background. It can fill its area with a backdrop colour
// and draw a white caption 20 pixels below the spinner.
class CLoadingProgress : public QWidget {
  Q_OBJECT
public:
  explicit CLoadingProgress(QWidget *parent);

  void start();  // starts the timer, shows itself on top
  void stop();   // stops the timer and hides
  bool isRunning() const { return m_timer.isActive(); }
  int angle() const { return m_angle; }

  void setBackdrop(const QColor &colour) { m_backdrop = colour; }
  void setCaption(const QString &caption) { m_caption = caption; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QTimer m_timer;
  int m_angle = 0;
  QColor m_backdrop;
  QString m_caption;
};
