#pragma once

// One step of the message loop: if a message is waiting for this thread,
// take it, translate and dispatch it; otherwise return at once. Keyboard
// input is not routed through dialog navigation here.
void pumpOneMessage();
