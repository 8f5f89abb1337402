#pragma once

// Makes the log view's text reachable for screen readers and other assistive technology, as a
// multi-line editable text.
void installLogViewAccessibility();
