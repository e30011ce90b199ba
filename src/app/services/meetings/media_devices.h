#pragma once
// The capture devices a meeting can use on this computer, and the failure
// that says one is missing (the meeting then goes on without it).
#include "core/state_error.h"

#include <QString>

// A camera or microphone this computer does not have.
class MediaDeviceMissing : public StateError
{
public:
    using StateError::StateError;
};

namespace MediaDevices {

// The first video capture device (/dev/video0, /dev/video1, … in number
// order, the metadata nodes of a camera passed over); empty when there is
// none.
QString firstCamera();

} // namespace MediaDevices
