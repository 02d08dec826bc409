// Driver records, method dispatch and the drivers' life cycle.
#include "host/driver.h"

#include "host/kernel.h"

namespace {

// Keeps named drivers in the kernel's list, finds their methods by name and runs the callbacks. A
// call by name looks up the driver, then the method, and goes through CallMethod, which holds a
// users count and a method lock while the callback runs. Dependencies raise the same users count,
// so a driver can be destroyed only when nothing depends on it and no counted call is inside it.
// Teardown relies on this: it takes the drivers nobody uses first, which frees the ones they
// depended on.
bool NameEquals(const char* stored, const char* wanted) {
  // The bound matters because a stored name of exactly 32 characters has no terminator. A longer
  // wanted name therefore matches when its first 32 characters do.
  return HOST_Str_NCompare(stored, wanted, HOST_NameLength) == 0;
}

// Null before the kernel exists; callers treat that as having no drivers.
HOST_Mem_LinkedList* DriverList() { return ghHOSTGlobals ? ghHOSTGlobals->drivers : nullptr; }

// The steps every method call shares: re-entry check, users count and lock
// held across the callback. Off the loop thread nothing is counted and only a
// method registered for the job runs: the counts and locks are the loop
// thread's alone.
intptr_t CallMethod(HOST_Driver* driver, HOST_Method* method, void* argument) {
  if (!HOST_Kernel_IsOnLoopThread())
    return method->job && method->callback ? method->callback(driver, method, argument) : 0;
  // The lock belongs to one method, so a callback may call other methods of its own driver but not
  // reach itself again, even indirectly.
  if (method->lock != 0) HOST_Kernel_Oops("Attempt to call locked method (reentrant code?)");
  // Raising users as well makes HOST_Driver_Destruct return 2 if a callback tries to destroy its
  // own driver.
  HOST_Driver_Method_Lock(driver, method);
  const intptr_t result = method->callback ? method->callback(driver, method, argument) : 0;
  HOST_Driver_Method_Unlock(driver, method);
  return result;
}

// Goes straight to CallMethod, without the resumed check of HOST_Driver_Method_Invoke. A driver
// without the method is simply left alone.
void RunLifecycleMethod(HOST_Driver* driver, const char* name) {
  if (HOST_Method* method = HOST_Driver_Method_GetHandle(driver, name)) CallMethod(driver, method, nullptr);
}

}  // namespace

HOST_Driver* HOST_Driver_Construct() {
  HOST_Driver* driver = static_cast<HOST_Driver*>(HOST_Mem_Allocate(sizeof(HOST_Driver)));
  if (!driver) return nullptr;
  // The zero fill is what makes a new driver start with no users, no data record and not resumed.
  HOST_Mem_Set(driver, sizeof(HOST_Driver), 0);
  driver->methods = HOST_Mem_LinkedList_Construct();
  driver->dependencies = HOST_Mem_LinkedList_Construct();
  if (!driver->methods || !driver->dependencies) {
    HOST_Mem_LinkedList_Destruct(driver->methods);
    HOST_Mem_LinkedList_Destruct(driver->dependencies);
    HOST_Mem_Free(driver);
    return nullptr;
  }
  return driver;
}

HOST_Driver* HOST_Driver_New(const char* name) {
  HOST_Driver* driver = HOST_Driver_Construct();
  if (!driver) return nullptr;
  HOST_Str_NCopy(driver->name, name ? name : "", HOST_NameLength);
  driver->resumed = 0;
  if (HOST_Mem_LinkedList* list = DriverList()) HOST_Mem_LinkedList_Node_Attach(list, nullptr, driver);
  return driver;
}

HOST_Driver* HOST_Driver_GetHandle(const char* name) {
  HOST_Mem_LinkedList* list = DriverList();
  if (!list || !name) return nullptr;
  for (HOST_Mem_LinkedList* node = list; node; node = node->next) {
    HOST_Driver* driver = static_cast<HOST_Driver*>(node->data);
    // An empty list still has a head node whose data is null, so the pointer is tested before the
    // name.
    if (driver && NameEquals(driver->name, name)) return driver;
  }
  return nullptr;
}

namespace {

// The list gets its own copy, so the local record may go out of scope. A name registered twice
// stays in the list twice, and lookup finds the earlier one.
void Register(HOST_Driver* driver, const char* name, HOST_MethodCallback callback, uint8_t job) {
  if (!driver || !driver->methods) return;
  HOST_Method method{};
  HOST_Str_NCopy(method.name, name ? name : "", HOST_NameLength);
  method.lock = 0;
  method.callback = callback;
  method.job = job;
  HOST_Mem_LinkedList_Node_AttachCopy(driver->methods, nullptr, &method, sizeof(method));
}

}  // namespace

void HOST_Driver_Method_Register(HOST_Driver* driver, const char* name, HOST_MethodCallback callback) {
  Register(driver, name, callback, 0);
}

void HOST_Driver_Method_RegisterForJob(HOST_Driver* driver, const char* name, HOST_MethodCallback callback) {
  Register(driver, name, callback, 1);
}

HOST_Method* HOST_Driver_Method_GetHandle(HOST_Driver* driver, const char* name) {
  if (!driver || !name) return nullptr;
  for (HOST_Mem_LinkedList* node = driver->methods; node; node = node->next) {
    HOST_Method* method = static_cast<HOST_Method*>(node->data);
    if (method && NameEquals(method->name, name)) return method;
  }
  return nullptr;
}

void HOST_Driver_Method_Unregister() {}

intptr_t HOST_Driver_Method_Invoke(HOST_Driver* driver, HOST_Method* method, void* argument) {
  if (!driver || !method || !driver->resumed) return 0;
  return CallMethod(driver, method, argument);
}

void HOST_Driver_Method_Lock(HOST_Driver* driver, HOST_Method* method) {
  if (driver) ++driver->users;
  if (method) ++method->lock;
}

void HOST_Driver_Method_Unlock(HOST_Driver* driver, HOST_Method* method) {
  if (driver) --driver->users;
  if (method) --method->lock;
}

void HOST_Driver_Lock(HOST_Driver* driver) {
  if (driver) ++driver->users;
}

void HOST_Driver_Unlock(HOST_Driver* driver) {
  if (driver) --driver->users;
}

HOST_Driver** HOST_Driver_Dependency_Register(HOST_Driver* driver, HOST_Driver* other) {
  if (!driver || !driver->dependencies) return nullptr;
  HOST_Driver** cell = static_cast<HOST_Driver**>(
      HOST_Mem_LinkedList_Node_AttachCopy(driver->dependencies, nullptr, &other, sizeof(other)));
  // Counted only once the cell exists, because HOST_Driver_Destruct lowers users once for each
  // cell it finds.
  if (cell && other) ++other->users;
  return cell;
}

void HOST_Driver_Dependency_Unregister(HOST_Driver* driver, HOST_Driver* other) {
  if (driver && driver->dependencies) {
    HOST_Mem_LinkedList* previous = nullptr;
    for (HOST_Mem_LinkedList* node = driver->dependencies; node; previous = node, node = node->next) {
      HOST_Driver** cell = static_cast<HOST_Driver**>(node->data);
      if (cell && *cell == other) {
        const bool only = node == driver->dependencies && node->next == nullptr;
        if (only) {
          // Keep an empty head so the driver can take dependencies again.
          HOST_Mem_Free(node->data);
          node->data = nullptr;
          node->flags = 0;
        } else {
          // The list pointer goes in by address because the node removed may be the head, with
          // others after it.
          HOST_Mem_LinkedList_DeleteNode(&driver->dependencies, previous, node);
        }
        return;
      }
    }
  }
  HOST_Kernel_Oops("Attempting to remove non-existent dependency");
}

// A null result can also come from a cell that holds null; only at the end of the list is the
// cursor reset here.
HOST_Driver* HOST_Driver_Dependency_GetNext(HOST_Driver* driver, HOST_Mem_LinkedList** cursor) {
  if (!driver || !driver->dependencies) {
    if (cursor) *cursor = nullptr;
    return nullptr;
  }
  HOST_Driver** cell = static_cast<HOST_Driver**>(HOST_Mem_LinkedList_Node_Iterate_Next(driver->dependencies, cursor));
  if (!cell) {
    if (cursor) *cursor = nullptr;
    return nullptr;
  }
  return *cell;
}

void HOST_Driver_Resume(HOST_Driver* driver) {
  if (!driver || driver->resumed) return;
  // Set before the callback runs, so "RESUME" can already call the driver's other methods by name,
  // and a nested resume returns at once.
  driver->resumed = 1;
  RunLifecycleMethod(driver, "RESUME");
}

void HOST_Driver_Suspend(HOST_Driver* driver) {
  if (driver && driver->resumed) driver->resumed = 0;
}

int32_t HOST_Driver_Destruct(HOST_Driver* driver) {
  if (!driver) return 1;
  // This comes before the users check, so a call that returns 2 still leaves the driver resumed.
  if (!driver->resumed) HOST_Driver_Resume(driver);
  if (driver->users != 0) return 2;
  // The dependencies are still counted here, so the drivers this one relies on cannot be destroyed
  // before its "DESTRUCT" has finished.
  RunLifecycleMethod(driver, "DESTRUCT");
  for (HOST_Mem_LinkedList* node = driver->dependencies; node; node = node->next) {
    HOST_Driver** cell = static_cast<HOST_Driver**>(node->data);
    if (cell && *cell) --(*cell)->users;
  }
  HOST_Mem_LinkedList_Destruct(driver->methods);
  HOST_Mem_LinkedList_Destruct(driver->dependencies);
  HOST_Mem_Free(driver->data);
  HOST_Mem_Free(driver);
  return 0;
}

// Each pass destroys the first driver without users, then starts again from the head, since that
// may have freed an earlier one. With video, event, keyboard, pointer, filedialog and os listed in
// that order and the usual dependencies, event and video start with 2 users each. The order
// becomes keyboard, pointer, event, filedialog, video, os.
void HOST_Driver_DestructAll() {
  if (!ghHOSTGlobals) return;
  HOST_Mem_LinkedList** list = &ghHOSTGlobals->drivers;
  while (*list && (*list)->data) {
    bool destroyed = false;
    HOST_Mem_LinkedList* previous = nullptr;
    for (HOST_Mem_LinkedList* node = *list; node; previous = node, node = node->next) {
      HOST_Driver* driver = static_cast<HOST_Driver*>(node->data);
      if (!driver) continue;
      if (!driver->resumed) HOST_Driver_Resume(driver);
      if (driver->users != 0) continue;
      HOST_Driver_Destruct(driver);
      // Must match the loop condition, which ends once the head holds no data.
      if (node == *list && node->next == nullptr) {
        node->data = nullptr;  // the list keeps its empty head
      } else {
        HOST_Mem_LinkedList_DeleteNode(list, previous, node);
      }
      destroyed = true;
      break;
    }
    if (!destroyed) HOST_Kernel_Oops("Not all drivers succesfully unloaded");
  }
}

intptr_t HOST_Driver_Do(const char* driverName, const char* methodName, void* argument) {
  HOST_Mem_LinkedList* list = DriverList();
  if (!list || !methodName) return 0;
  // A null driver name broadcasts too, just like "" and "*".
  const bool broadcast = !driverName || driverName[0] == 0 || NameEquals(driverName, "*");
  if (broadcast && !HOST_Kernel_IsOnLoopThread()) return 0;
  if (broadcast) {
    // Drivers lacking the method leave the result alone; if two have it and return 5 and then 0,
    // the caller gets 0.
    intptr_t result = 0;
    for (HOST_Mem_LinkedList* node = list; node; node = node->next) {
      HOST_Driver* driver = static_cast<HOST_Driver*>(node->data);
      if (!driver || !driver->resumed) continue;
      if (HOST_Method* method = HOST_Driver_Method_GetHandle(driver, methodName))
        result = CallMethod(driver, method, argument);
    }
    return result;
  }
  HOST_Driver* driver = HOST_Driver_GetHandle(driverName);
  if (!driver || !driver->resumed) return 0;
  HOST_Method* method = HOST_Driver_Method_GetHandle(driver, methodName);
  return method ? CallMethod(driver, method, argument) : 0;
}
