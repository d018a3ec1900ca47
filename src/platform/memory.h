// How the process gives memory back to the system. A command can hold a large outside answer
// for a moment; without these the allocator keeps the most ever used for good.
#pragma once

namespace kvl::platform {

// Called once at start: large blocks come straight from the system and go back when freed.
void limit_allocator_retention();

// Hands whole free pages back to the system; cheap enough to call after every command task.
void return_free_memory();

}  // namespace kvl::platform
