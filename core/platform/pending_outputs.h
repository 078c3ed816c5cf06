// The named temporary files of outputs not yet in place, shared by the
// systems' file systems, so that the end of the program can remove them.
// Once the program ends no new one may appear: a name is only ever made under
// the registry's lock, after looking whether the program is ending.
#ifndef QUARNEL_CORE_PLATFORM_PENDING_OUTPUTS_H_
#define QUARNEL_CORE_PLATFORM_PENDING_OUTPUTS_H_

#include <functional>
#include <string>

namespace quarnel::pending_outputs {

// Makes a hidden name `<folder>/.quarnel-<tag>.part` through make(name),
// which gives 0 or more on success, kNameTaken to try another name, or any
// other negative value on failure; records the name in `name`. Gives what
// make gave, or -1 when the program is ending. At the end, `close` runs
// (under the registry's lock) before the name is removed: a system whose
// names stay while a file is open closes it there. `remove` removes it, when
// the name alone does not find the file (it is made from a folder held open);
// by default the file system removes the name.
inline constexpr int kNameTaken = -2;
int MakeNamed(const std::string& folder, const std::function<int(const std::string&)>& make,
              std::string& name, std::function<void()> close = {},
              std::function<void(const std::string&)> remove = {});
// The name was removed or put in place: forget it.
void Forget(const std::string& name);
// Runs step under the registry's lock unless the program is ending; false
// when it is (step did not run).
bool UnlessEnding(const std::function<void()>& step);
bool Ending();

}  // namespace quarnel::pending_outputs

#endif  // QUARNEL_CORE_PLATFORM_PENDING_OUTPUTS_H_
