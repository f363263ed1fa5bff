#pragma once

#include "gui/prefs/PropertyPage.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

// Line capacities, upload and download limits, the two client ports, the connection limits and the networks to
// use. Applying re-binds the sockets whose port changed while the network is idle, else the new ports wait for the
// next start.
class CPPgConnection final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 309;

    explicit CPPgConnection(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    // The tick spacing of a slider `width` pixels wide over min..max: 1 when each step gets 6 pixels, else the
    // smallest power of ten that leaves 8 pixels between ticks; 0 for no ticks.
    static int SliderTickStep(int width, int minimum, int maximum);

    QLineEdit* downloadCapacity = nullptr;
    QLineEdit* uploadCapacity = nullptr;
    QCheckBox* downloadLimitOn = nullptr;
    QSlider* downloadLimit = nullptr;
    QLabel* downloadLimitLabel = nullptr;
    QCheckBox* uploadLimitOn = nullptr;
    QSlider* uploadLimit = nullptr;
    QLabel* uploadLimitLabel = nullptr;
    QLineEdit* tcpPort = nullptr;
    QLineEdit* udpPort = nullptr;
    QCheckBox* udpDisable = nullptr;
    QPushButton* testPorts = nullptr;
    // Shown while firewalld answers.
    QPushButton* openFirewall = nullptr;
    QCheckBox* useUPnP = nullptr;
    QLineEdit* maxSources = nullptr;
    QLineEdit* maxConnections = nullptr;
    QCheckBox* autoConnect = nullptr;
    QCheckBox* reconnect = nullptr;
    QCheckBox* showOverhead = nullptr;
    QCheckBox* useKad = nullptr;
    QCheckBox* useEd2k = nullptr;
    QPushButton* wizard = nullptr;

private:
    void SetSliderTicks(QSlider* slider);
    void SetSliderRange(QSlider* slider, int maximum);
    void ShowLimitSliders();
    void UpdateSliderLabels();
    void UpdatePortTestButton(int mode);
    void OnUDPDisable();
    void OnTestPorts();
    void OnOpenFirewallPorts();
    bool CheckPorts();

    QGroupBox* capacitiesGroup = nullptr;
    QGroupBox* limitsGroup = nullptr;
    QGroupBox* portGroup = nullptr;
    QGroupBox* connectionLimitsGroup = nullptr;
    QGroupBox* networkGroup = nullptr;
    QLabel* downloadLabel = nullptr;
    QLabel* uploadLabel = nullptr;
    QLabel* downloadUnit = nullptr;
    QLabel* uploadUnit = nullptr;
    QLabel* maxConnectionsLabel = nullptr;
    QLabel* maxSourcesLabel = nullptr;
    bool inUdpDisable = false;
};
