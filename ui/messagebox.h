#pragma once
#include "common/boxes.h"

class QWidget;

// The real modal boxes, texts always plain. A box is modal to its owner (the main window): the
// owner takes no input while it is open, but the tray icon and the other windows keep working.
BoxAnswer showMessageBox(const BoxRequest& request);
void setBoxOwner(QWidget* owner);
