-- Our main menu's particle effect: warm sparks rising from below the
-- buttons and fading as they go (times in milliseconds, speeds in pixels
-- a second).
SetNumParticles(200)
SetTexture("particles/dot")
SetBlendMode(kBlendAdditiveAlpha)
pAge = Allocate(1)
pVelocity = Allocate(2)
pUp:Init(Vec2(0, -2))
pScale:Init(1)
pColor:Init(Color(1, 0.85, 0.4, 1))
pVelocity:Init(Vec2(fRange(-40, 40), fRange(-90, -30)))
pPosition:Anim(pPosition + fTimeScale(pVelocity))
pAge:Anim(pAge + fAge())
Anim(fExpire(fGreater(pAge, 3000)))
local generator = NewParticleGenerator()
function Update(seconds)
  CreateParticles(generator(25, seconds * 1000))
end
