#include "kademlia/sim/KadSimulation.h"

#include <benchmark/benchmark.h>

// One simulated hour of 1,000 Kademlia nodes on the in-memory bus (2 % loss, a tenth behind a NAT), then 200
// complete node lookups: wall time per simulated hour, and what the lookups and the tables show.
static void BM_KadSimulatedHour(benchmark::State& state)
{
    const uint32_t nodes = uint32_t(state.range(0));
    for (auto _ : state)
    {
        CKadSimNetwork::SConfig config;
        config.seed = 20261227;
        config.loss = 0.02;
        config.natShare = 0.1;
        CKadSimNetwork net(config);
        std::vector<uint32_t> joinedAt;
        uint32_t now = 0;
        for (uint32_t joined = 0; joined < nodes; ++now)
        {
            for (uint32_t i = 0; i < 20 && joined < nodes; ++i, ++joined)
            {
                net.AddNode();
                joinedAt.push_back(now);
            }
            net.Run(1);
        }
        net.Run(3600 - now);
        now = 3600;
        const SKadSimFigures f = MeasureKadSim(net, 20, 10, 300, joinedAt, now);
        state.counters["good_lookups_pct"] = 100.0 * f.goodLookups / std::max<uint32_t>(f.lookups, 1);
        state.counters["avg_hits_of_10"] = f.averageHits;
        state.counters["avg_contacts"] = f.averageContacts;
        state.counters["size_estimate_lookups"] = f.medianDistanceEstimate;
        state.counters["size_estimate_table"] = f.medianTableEstimate;
        state.counters["routing_requests_per_lookup"] = double(f.datagramsPerLookup);
        state.counters["datagrams"] = double(net.Stats().sent);
    }
}
BENCHMARK(BM_KadSimulatedHour)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1);
