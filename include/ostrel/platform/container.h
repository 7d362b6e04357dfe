// What the host container gives the component: its property bag, its inner size,
// the mouse pointer, and the data-binding service through which bound consumers get
// the component's recordsets.
#pragma once

#include <memory>
#include <string>

#include "ostrel/recordset.h"
#include "ostrel/variant.h"

namespace ostrel::platform {

// Settings storage. ReadProperty returns the stored value or `default_value` when
// the key is absent; WriteProperty stores the value (a store may skip a value equal
// to `default_value`; an empty default is never skipped). Failures throw
// ostrel::Error(kErrSettings).
class PropertyBag {
 public:
  virtual ~PropertyBag() = default;
  virtual Variant ReadProperty(const std::string& key, const Variant& default_value) = 0;
  virtual void WriteProperty(const std::string& key, const Variant& value,
                             const Variant& default_value = Variant()) = 0;
};

// The component's side of data binding: the container asks it for a data member on
// behalf of each bound consumer. `data` is left untouched for a member the source
// does not serve.
class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual void GetDataMember(std::string& data_member, RecordsetPtr& data) = 0;
};

// A bound consumer (an editor, a grid): receives the recordset of its data member.
class DataConsumer {
 public:
  virtual ~DataConsumer() = default;
  // The recordset of its data member (null when the source serves none).
  virtual void TakeRecordset(const RecordsetPtr& recordset) = 0;
};

enum MousePointerEnum : int { kPointerDefault = 0, kPointerHourglass = 11 };

class Container {
 public:
  virtual ~Container() = default;
  virtual double ScaleWidth() const = 0;  // inner size in the component's scale units
  virtual double ScaleHeight() const = 0;
  virtual int MousePointer() const = 0;
  virtual void setMousePointer(int pointer) = 0;

  // Data binding. The source is the component; a consumer bound to a data member is
  // answered at once (GetDataMember), and again after every DataMemberChanged for
  // that member. Consumers must be unbound before they die.
  virtual void setDataSource(DataSource* source) = 0;
  virtual void Bind(DataConsumer* consumer, const std::string& data_member) = 0;
  virtual void Unbind(DataConsumer* consumer) = 0;
  virtual void DataMemberChanged(const std::string& data_member) = 0;
};

}  // namespace ostrel::platform
