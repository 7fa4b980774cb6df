#pragma once

#include <QScrollArea>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The demonstration window. Its layout, texts and button bindings live in
// TForm1.ui; the scroll area lets the user reach the controls when the window
// is made smaller than they are.
class TForm1 : public QScrollArea {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1; // the latest channel report
    QPushButton* Button1;  // "Read CH1"
    QPushButton* Button3;  // "Read CH2"
    QPlainTextEdit* Memo2; // the help text
    QPushButton* Button2;  // "Data Ready?"
    QLabel* Label1;        // the data-ready answer

public slots: // bound to the buttons by name in TForm1.ui
    void Button1Click();
    void Button3Click();
    void Button2Click();

private:
    void ReadChannel(void (*read)());
};

// The one window of the program.
extern TForm1* Form1;
