// Keeping this library's image mapped for as long as anyone outside it holds
// one of its objects. Every COM object the library hands out holds one loader
// reference on the image; when the object dies, its reference is owed back.
//
// An owed reference is never given back by the code that dies: if it were
// the last one, the image would be unmapped under the instructions still
// running. It goes back from a place where another reference is known to
// keep the image mapped: the next call the host makes into the library (the
// host holds its own reference while it calls), a completion the runtime
// makes (the runtime holds the handler it calls), or, when neither comes, a
// thread-pool timer a moment later that holds a reference of its own and
// drops it only after its callback has returned.
#pragma once

namespace common {

// Adds one loader reference on this image. False when none could be taken.
bool TakeImageReference();

// Owes back one reference taken by TakeImageReference. Safe from anywhere,
// the image's own last instructions included: it never unmaps the image.
void OweImageReference();

// Gives back every owed reference now. Only from a call that someone else's
// reference keeps mapped (an export, a handler the runtime is calling).
void GiveBackOwedImageReferences();

}  // namespace common
