// The machine's network state as the HTTP drivers ask it, the background network jobs (measures
// of the application server, closing the cached connections, the network-event listener) and the
// callbacks told when the machine gains or loses connectivity.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

class VEKEvent;

// Connected to any network, connected to the internet. Both answer S_OK and set connected;
// thread-safe.
VEK_API HRESULT QELSysIsNetworkConnected(bool& connected);
VEK_API HRESULT QELSysIsInternetConnected(bool& connected);

// Implemented by callers and registered with QELSysAddCallbackToNetworkEvent. The library calls
// the four operations below (never the destructor) on the listener's thread; their results are
// not used. A loss of all connectivity calls OnInternetDisconnected on every callback, then
// OnNetworkDisconnected on every callback.
class QELSysNetworkEventCallback {
 public:
  virtual ~QELSysNetworkEventCallback() = default;
  virtual HRESULT OnInternetConnected() = 0;
  virtual HRESULT OnNetworkDisconnected() = 0;
  virtual HRESULT OnNetworkConnected() = 0;
  virtual HRESULT OnInternetDisconnected() = 0;
};

// Each start runs its job in a thread of its own unless the job of that kind still runs; they
// answer S_OK and report nothing about the job. Thread-safe (starts, stops and the listener's
// flags are serialised). The "WithEvent" forms have the job Set done when it ends (done stays
// the caller's; it must outlive the job).
// Measures the application server named with QELSysHTTPCommunication::SetBackupSIDLServerUrl
// (latency and loss over five pings, download and upload rates) into the M1 measures of
// QELSysHTTPCommunicationInfo.
VEK_API HRESULT VEKHttpCheckNetworkAll();
VEK_API HRESULT VEKHttpCheckNetworkAllWithEvent(VEKEvent* done);
// Closes every cached Internet connection.
VEK_API HRESULT QELSysHttpCancelConnection();
// The network-event listener: traces every network change to "NetworkEventTrace" and calls the
// callbacks when the machine's connectivity changes. A listener that cannot subscribe ends at
// once (and Sets done).
VEK_API HRESULT QELSysStartHandleNetworkEvent();
VEK_API HRESULT QELSysStartHandleNetworkEventWithEvent(VEKEvent* done);
// Tells the running listener to end, without waiting: S_OK, or E_FAIL when none runs.
VEK_API HRESULT QELSysStopHandleNetworkEvent();
// Registers callback (not owned; it must live as long as the process may dispatch). Up to 5:
// the sixth gets E_FAIL. There is no removal; a null callback ends every later dispatch at its
// position.
VEK_API HRESULT QELSysAddCallbackToNetworkEvent(QELSysNetworkEventCallback* callback);
