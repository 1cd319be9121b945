-- Our main menu's particle effect: soft sparks rising from the middle of
-- the screen and fading as they go.
SetNumParticles(200)
SetTexture("particles/dot")
SetBlendMode(kBlendAdditiveAlpha)
pAge = Allocate(1)
pVelocity = Allocate(2)
pVelocity:Init(Vec2(fRange(-40, 40), fRange(-90, -30)))
pPosition:Anim(pPosition + fTimeScale(pVelocity))
pAge:Anim(pAge + fAge())
Anim(fExpire(fGreater(pAge, 3)))
local generator = NewParticleGenerator()
function Update(seconds)
  CreateParticles(generator(25, seconds * 1000))
end
