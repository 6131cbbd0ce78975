#pragma once

// One step of the message loop: if a message is waiting for this thread,
// take it, translate and dispatch it; otherwise return at once. A queue
// found empty is looked at again only once the tick counter has moved on,
// so a burst of calls costs one look. Keyboard input is not routed through
// dialog navigation here.
void pumpOneMessage();
