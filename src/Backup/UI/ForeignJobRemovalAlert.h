#pragma once

class ForeignJobRemovalController;
class QWidget;

// The question whether to remove other scheduled jobs that use a sign-in
// being removed, raised each time the controller starts offering some.
// Closing it by any button clears the offer; "Remove" removes them, "Leave
// them" keeps them.
namespace ForeignJobRemovalAlert {

void attach(ForeignJobRemovalController& controller, QWidget* host);

} // namespace ForeignJobRemovalAlert
