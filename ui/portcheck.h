#pragma once
#include <QString>

class Radex;

// The error text of a failed port check, ending in the dosimeter manufacturer's address.
QString portCheckFailureText();

// "Check connection": one reading cycle, then a box saying whether the port answered. Touches
// neither the count panel nor the submission.
void onCheckPortClicked(Radex& radex);
