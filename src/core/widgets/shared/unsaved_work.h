#pragma once

namespace palvenor {

// A form that knows of changes no text field shows as typed (a choice in a picker, a segmented
// control, lines added to a list): the dialog around it asks before throwing them away.
class UnsavedWork {
public:
    virtual ~UnsavedWork() = default;
    // True while the form holds changes that closing it would lose.
    virtual bool hasUnsavedWork() const = 0;
};

}  // namespace palvenor
