#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>

namespace Kademlia
{
class CContact;
}

// How the routing table's contacts spread over the ID space: 4096 buckets by the top 12 bits of the ID, drawn as
// vertical bars against a count axis. It only counts; it keeps no contacts.
class CKadContactHistogramCtrl final : public QWidget
{
public:
    static constexpr int BUCKETS = 4096;
    // The count axis never ends below this.
    static constexpr uint32_t MIN_SCALE = 15;

    explicit CKadContactHistogramCtrl(QWidget* parent = nullptr);

    bool AddContact(const Kademlia::CContact& contact);
    void RemoveContact(const Kademlia::CContact& contact);
    void Localize();

    static int GetBucket(const Kademlia::CContact& contact);
    uint32_t GetBucketCount(int bucket) const { return buckets[size_t(bucket)]; }
    uint64_t GetTotal() const;

    // Where the picture goes in a client area of this size, with the label font's height and the width of "888".
    struct SGeometry
    {
        int x0 = 0;      // the count axis
        int yBottom = 0; // the bucket axis
        int width = 0;   // plot columns, at most one per bucket
        int height = 0;
        uint32_t scale = 0;
        uint32_t labelStep = 0;
        bool drawn = false; // false: only the background
    };
    SGeometry ComputeGeometry(int clientWidth, int clientHeight) const;
    // The contacts of plot column c of a plot this many columns wide: its consecutive run of buckets.
    uint32_t ColumnCount(int column, int plotWidth) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<uint32_t, BUCKETS> buckets{};
    int labelHeight = 8;
    int labelWidth = 24;
    bool measured = false;
    QString xCaption;
    QString yCaption;
};
