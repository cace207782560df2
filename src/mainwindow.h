// SPDX-License-Identifier: MIT

#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

// The tool's fixed interface, pinned by its tests: the window's texts, these
// slots' names (joined to the form by name), my_jtag_atlantic.h and the
// globals `link` and `other_info`. Keep them as they are, odd as some look:
// the unaccented "Executer", the English "Connection", the title
// "MainWindow", a global named like the C library's link().
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void on_fileNameText_returnPressed();
    void on_execButton_clicked();
    void on_commandText_returnPressed();
    void on_applyButton_clicked();
    void on_actionJTAG_UART_triggered();
    void on_browseButton_clicked();

private:
    Ui::MainWindow *ui;
};

#endif // MAINWINDOW_H
