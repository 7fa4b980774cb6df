#pragma once

#include <initializer_list>

class QPlainTextEdit;

// The form's classic look, as far as Qt does not give it by itself: its face
// ("MS Sans Serif", 8 points: 11-pixel characters in a 13-pixel line) at its
// real size, and text boxes with the classic edit control's margin and tab
// stops.
namespace ClassicLook {

// Makes the classic face the application's, loading it where the system does
// not offer it at the size the form needs. Once, after the application object
// exists and before the window is made.
void setFace();

// Gives the text boxes the classic margin and tab stops.
void matchEditControls(std::initializer_list<QPlainTextEdit*> textBoxes);

} // namespace ClassicLook
