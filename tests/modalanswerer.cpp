// SPDX-License-Identifier: MIT

#include "modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QStatusBar>

// Polls every 5 ms for the application's active modal widget, then records each new, visible one
// once in seen and answers it. lastAnswered is a QPointer, so it keeps a dialog that is still open
// from being answered twice and clears itself once that dialog is deleted.
ModalAnswerer::ModalAnswerer(std::function<void(QWidget *)> answer)
    : answer(std::move(answer))
{
    connect(&poll, &QTimer::timeout, this, &ModalAnswerer::answerActiveModal);
    poll.start(5);
}

void ModalAnswerer::answerActiveModal()
{
    QWidget *modal = QApplication::activeModalWidget();
    // A modal that is not yet shown is left for a later tick.
    if (!modal || modal == lastAnswered || !modal->isVisible())
        return;
    lastAnswered = modal;

    Seen record;
    record.title = modal->windowTitle();
    record.parent = modal->parentWidget();
    record.area = QRect(modal->mapToGlobal(QPoint(0, 0)), modal->size());
    if (auto *window = qobject_cast<QMainWindow *>(record.parent))
        record.statusMessage = window->statusBar()->currentMessage();
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (box) {
        record.text = box->text();
        record.icon = box->icon();
        record.buttons = box->standardButtons();
    }
    seen.append(record);

    // By default a message box gets a click on the first button it lists, and any other dialog is
    // rejected.
    if (answer)
        answer(modal);
    else if (box && !box->buttons().isEmpty())
        box->buttons().constFirst()->click();
    else if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
}
