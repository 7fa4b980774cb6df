// Opening and closing a device through libsigrok, in the helper process.
#include "DeviceSession.h"

#include "CaptureSlots.h"
#include "DeviceName.h"
#include "DeviceNameSettings.h"
#include "FailureWords.h"
#include "SigrokConfig.h"
#include "SigrokContext.h"
#include "SigrokLog.h"
#include "SigrokOptions.h"

namespace {

// How to install a firmware image that a device needs and libsigrok lacks.
std::string WhereFirmwareComesFrom(const std::string& file)
{
    // rfind from position 0 can only match at the start, so this tests for a name beginning with
    // "fx2lafw-"; any other name gets the firmware-folder hint.
    if (file.rfind("fx2lafw-", 0) == 0)
        return "install the package sigrok-firmware-fx2lafw (apt-get install sigrok-firmware-fx2lafw)";
    return "put it in one of libsigrok's firmware folders, such as /usr/share/sigrok-firmware or "
           "~/.local/share/sigrok-firmware";
}

bool Settable(const sr_dev_inst* device, std::uint32_t key)
{
    // A key counts as settable only where its capability bits on the device itself, with no
    // channel group, include SR_CONF_SET.
    return (Capabilities(device, nullptr, key) & SR_CONF_SET) != 0;
}

} // namespace

DeviceSession::DeviceSession(std::string name, Clock::duration bound, bool applyNameSettings)
    : name(std::move(name))
    , bound(bound)
    , applyNameSettings(applyNameSettings)
{
}

DeviceSession::~DeviceSession()
{
    Close();
}

bool DeviceSession::Open()
{
    // The warning is forgotten at every call, also when the device is already open and false comes
    // back at once.
    ForgetWarning();
    if (device)
        return false;
    try {
        OpenDevice();
    } catch (const std::runtime_error& failure) {
        // Closing undoes a half-made opening, such as a device or session already stored by
        // FinishOpening, so the next Open starts again from a scan; the failure then becomes an
        // OpenFailure.
        Close();
        throw OpenFailure(failure.what());
    }
    return true;
}

std::shared_ptr<ChannelReading> DeviceSession::Read(int channel, Clock::time_point deadline)
{
    const bool openedNow = Open();
    try {
        // Settings are read anew only for a device that was open before this call, since a fresh
        // opening has just read them.
        if (!openedNow && settingsReadOnlyAtOpen)
            ReadSettingsAgain();
        return ReadOpen(channel, deadline);
    } catch (const std::runtime_error&) {
        // Any failure closes the device, so the next Read opens it afresh; the exception itself
        // goes on unchanged.
        Close();
        throw;
    }
}

// The same device instance, closed and opened again without a scan: the
// driver reads the settings anew as it opens.
void DeviceSession::ReadSettingsAgain()
{
    sr_dev_close(device);
    const bool opened = sr_dev_open(device) == SR_OK;
    // Also when the opening went through: a driver may take the end of the
    // connection for an empty answer and a setting of 0 (hameg-hmo's sample
    // rate).
    if (ConnectionLost())
        Fail("the device closed the connection as its settings were read");
    // The dropped connection is checked before the result, since an opening that went through can
    // still rest on a lost connection.
    if (opened)
        return;
    Fail("the device was opened, but its settings could not be read again");
}

void DeviceSession::OpenDevice()
{
    const DeviceName parsed = DeviceName::Parse(name);
    // Noted before anything can fail, because Read and FinishOpening both go by it.
    settingsReadOnlyAtOpen = parsed.SettingsReadOnlyAtOpen();
    try {
        driver = SigrokContext::Driver(parsed.driver);
    } catch (const std::runtime_error& failure) {
        // Fail puts the device's name and libsigrok's log in front of the lookup's message.
        Fail(failure.what());
    }
    if (!driver)
        throw std::runtime_error(
            DeviceFailure(name, "libsigrok has no driver \"" + parsed.driver + "\"; sigrok-cli -L lists its drivers"));

    // Both are built before the scan, so a bad name, key or value fails before the device is
    // touched.
    const ScanOptions options(parsed, driver);
    const DeviceNameSettings settings(parsed, driver);
    const std::string connection = parsed.Connection();
    const bool network = parsed.OnTheNetwork();
    LookAtTcpConnections(network);
    GSList* found = sr_driver_scan(driver, options.List());
    if (!found) {
        if (network)
            throw std::runtime_error("No oscilloscope answered at " + connection + " for " + NamedDevice(name)
                + ": is the scope switched on, are its address and port right, and is its raw socket (LXI) port "
                  "enabled?"
                + WhatLibsigrokSaid());
        throw std::runtime_error("No oscilloscope found for " + NamedDevice(name)
            + ": is it plugged in, and may this user open it (udev rules of libsigrok4)?" + WhatLibsigrokSaid());
    }
    // Only the first device that the scan found is opened; g_slist_free frees the list's links,
    // not the instances they point to.
    auto* opened = static_cast<sr_dev_inst*>(found->data);
    g_slist_free(found);
    if (sr_dev_open(opened) != SR_OK) {
        // The causes are tried in order: a missing firmware file, a dropped connection, a network
        // device, and finally a local one with a permissions hint.
        if (const std::string firmware = MissingFile(); !firmware.empty())
            throw std::runtime_error("The oscilloscope for " + NamedDevice(name) + " needs the firmware " + firmware
                + ", which libsigrok did not find: " + WhereFirmwareComesFrom(firmware) + ".");
        if (ConnectionLost())
            throw std::runtime_error("The oscilloscope at " + connection + " for " + NamedDevice(name)
                + " closed the connection while it was being opened." + WhatLibsigrokSaid());
        if (network)
            throw std::runtime_error("The oscilloscope at " + connection + " for " + NamedDevice(name)
                + " answered but could not be opened: is it still switched on, and is no other program connected "
                  "to it?"
                + WhatLibsigrokSaid());
        throw std::runtime_error("The oscilloscope for " + NamedDevice(name)
            + " was found but cannot be opened: may this user open it (udev rules of libsigrok4)?"
            + WhatLibsigrokSaid());
    }
    FinishOpening(opened, settings);
}

void DeviceSession::FinishOpening(sr_dev_inst* opened, const DeviceNameSettings& settings)
{
    // Stored first, so that a Fail below leaves the open device where Open's catch and Close can
    // close it.
    device = opened;
    // The driver makes a device with its defaults at each scan, and takes
    // settings only once the device is open.
    try {
        // Where the settings are the driver's own rather than the scope's knobs, they are applied
        // whatever applyNameSettings says.
        if (applyNameSettings || !settingsReadOnlyAtOpen)
            settings.Apply(device);
    } catch (const std::runtime_error& refused) {
        Fail(refused.what());
    }
    for (GSList* item = sr_dev_inst_channels_get(device); item; item = item->next) {
        auto* channel = static_cast<sr_channel*>(item->data);
        // Only analog channels are kept, in the order the device lists them.
        if (channel->type == SR_CHANNEL_ANALOG)
            analogChannels.push_back(channel);
    }
    if (analogChannels.empty())
        Fail("the device has no analog channel: it is no oscilloscope");

    // What a single capture needs: at most as many samples as the record
    // holds, or else one frame.
    if (Settable(device, SR_CONF_LIMIT_SAMPLES))
        sr_config_set(device, nullptr, SR_CONF_LIMIT_SAMPLES, g_variant_new_uint64(SampleSlots));
    else if (Settable(device, SR_CONF_LIMIT_FRAMES))
        sr_config_set(device, nullptr, SR_CONF_LIMIT_FRAMES, g_variant_new_uint64(1));

    if (sr_session_new(SigrokContext::Get(), &session) != SR_OK) {
        // Nulled so that Close does not destroy a session that was never made.
        session = nullptr;
        Fail("libsigrok could not make a session");
    }
    sr_session_dev_add(session, device);
}

void DeviceSession::Close()
{
    // The session goes before the device closes; every pointer is nulled, so a second call closes
    // nothing more.
    if (session)
        sr_session_destroy(session);
    session = nullptr;
    if (device) {
        sr_dev_close(device);
        ForgetCapabilities(device);
    }
    device = nullptr;
    analogChannels.clear();
}

void DeviceSession::Fail(const std::string& cause) const
{
    // The message reads "QUORVAL_DEVICE=NAME: CAUSE." with what libsigrok logged appended after
    // it.
    throw std::runtime_error(DeviceFailure(name, cause) + WhatLibsigrokSaid());
}
